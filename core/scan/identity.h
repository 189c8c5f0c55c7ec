// Who made an image, whether it is signed, how it was built: the facts fleet
// tools gather per file, read from the file the scan already has open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/file_hashes.h"
#include "core/identity/signature.h"
#include "core/pe/byte_source.h"
#include "core/pe/hardening.h"
#include "core/pe/pe_headers.h"
#include "core/pe/version_info.h"

namespace torvane {

// What a scan reads beyond the row's own columns. All off: the row alone.
struct IdentityRequest {
  // The version texts, the protections and the signature's names (the
  // certificate table, only of a signed image): reads of the headers' blocks.
  bool read = false;
  // SHA-256 of the file, the import hash and the Authenticode hash: a read of
  // the whole file.
  bool hashes = false;
  // Whether a signature's digest is still that of the file's bytes: a read of
  // the whole file, of signed images only.
  bool check_digest = false;
  // Signers are checked against this bundle when given (implies check_digest).
  std::shared_ptr<const TrustStore> trust;

  bool Any() const { return read || hashes || check_digest || trust; }
};

enum class SignerTrust : uint8_t { kNotChecked, kTrusted, kNotTrusted };

struct ImageIdentity {
  std::optional<VersionTexts> texts;
  // The file's name is not the OriginalFilename it was built as.
  bool renamed = false;
  Hardening hardening;
  Signature signature;
  FileHashes hashes;
  std::string import_hash;  // with `hashes`
  SignerTrust trust = SignerTrust::kNotChecked;
  std::string trust_problem;  // why not trusted
};

// Reads what `request` asks of an opened image whose headers were parsed.
// `fd` is the open regular file and `size` its size; `source` reads it bounded.
ImageIdentity ReadIdentity(int fd, uint64_t size, ByteSource& source, const PeHeaders& headers,
                           std::string_view name, const IdentityRequest& request);

// The protections an image asks the loader for, as the --require gate names
// them: "aslr", "heva", "nx", "cfg", "seh" (SafeSEH where it means anything).
// "heva" is met by a 32-bit image, whose address space leaves no room for it.
// `signed` counts as one, met by a signature whose digest matches (and whose
// signer is trusted, when a bundle was given).
enum Requirement : uint8_t {
  kRequireAslr = 1 << 0,
  kRequireHeva = 1 << 1,
  kRequireNx = 1 << 2,
  kRequireCfg = 1 << 3,
  kRequireSigned = 1 << 4,
};
// "aslr,heva,nx,cfg,signed" or any subset; nothing for an unknown name.
std::optional<uint8_t> ParseRequirements(std::string_view list);
// Which of `required` the image lacks, as names in the order above.
std::vector<std::string> MissingRequirements(const ImageIdentity& identity, uint8_t required);

// The protections present, in English for scripts: "aslr,heva,nx,cfg,safeseh".
std::string ProtectionNames(const Hardening& hardening);

// What the signature says, in English: "none", "unreadable: why",
// "digest matches, signer not checked", "digest matches, signer trusted",
// "digest matches, signer not trusted: why", "digest differs", "digest not checked".
std::string SignatureStatus(const ImageIdentity& identity);

// The image's identity in short Chinese, one fact a line, for the window's
// tooltip and the workbook's details: company, description, product, signer,
// protections. Empty when nothing was read. `separator` goes between facts.
std::string IdentityText(const ImageIdentity& identity, std::string_view separator = "\n");

}  // namespace torvane
