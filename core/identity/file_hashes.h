// The hashes fleet tools look files up by, read in one streaming pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/identity/signature.h"
#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"

namespace torvane {

enum class DigestCheck : uint8_t {
  kNotChecked,  // not signed, not asked, or a signature that could not be read
  kMatches,
  kDiffers,
  kUnreadable,  // the file could not be read to the end
};

struct FileHashes {
  std::string sha256;        // of the whole file, lower-case hex
  std::string authentihash;  // SHA-256 of the bytes Authenticode signs, lower-case hex (images only)
  DigestCheck digest = DigestCheck::kNotChecked;
};

// One pass over the open regular file in fixed-size reads (memory does not grow
// with the file): the file's SHA-256 and, for an image, its Authenticode SHA-256
// (the checksum field, the security directory entry and the certificate table
// left out, as the format defines); with a read signature, the Authenticode
// digest in the signature's own algorithm compared with the signed one.
// `file_hashes` false: only the digest check, and no read at all when there is
// nothing to check. `progress` is called after each read: a long file is slow,
// not stuck, and a caller that gives up on readers that stop answering can tell.
FileHashes HashFile(int fd, uint64_t file_size, const PeHeaders& headers, const Signature* signature,
                    bool file_hashes, const std::function<void()>& progress = {});

// The import hash as the common tools compute it: the MD5 of
// "library.function" pairs, lower case, library endings .dll/.ocx/.sys cut,
// ordinals of the few libraries the tools know turned into names, joined by
// commas; empty for an image without imports.
std::string ImportHash(ByteSource& source, const PeHeaders& headers);

}  // namespace torvane
