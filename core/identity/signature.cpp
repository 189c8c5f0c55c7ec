// An image's Authenticode signature: its table read here, the PKCS #7 in it
// parsed by the cryptography module.
#include "core/identity/signature.h"

#include <span>

#include "core/identity/crypto_module.h"
#include "core/io/read_at.h"

namespace torvane {
namespace {

// Real tables hold a few signatures of a few KiB each; a larger one is damage
// or an attempt to make the reader allocate.
constexpr uint32_t kMaxCertificateTable = 1 << 20;
// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate.
constexpr uint32_t kWinCertificateHeader = 8;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;

}  // namespace

Signature ReadSignature(int fd, uint64_t file_size, const PeHeaders& headers, bool keep_der) {
  Signature signature;
  if (!headers.HasOptionalHeader()) return signature;
  const DataDirectoryEntry table = headers.DataDirectory[kSecurityDirectory];
  if (table.Size == 0) return signature;
  signature.present = true;
  if (table.Size < kWinCertificateHeader) {
    signature.problem = "certificate table too short";
  } else if (table.Size > kMaxCertificateTable) {
    signature.problem = "certificate table larger than 1 MiB";
  } else if (table.VirtualAddress > file_size || table.Size > file_size - table.VirtualAddress) {
    signature.problem = "certificate table past the end of the file";
  }
  if (!signature.problem.empty()) return signature;
  std::vector<uint8_t> bytes(table.Size);
  if (!ReadFullyAt(fd, table.VirtualAddress, bytes)) {
    signature.problem = "certificate table could not be read";
    return signature;
  }
  // The first entry is the image's signature; any nested one lies inside it.
  const uint32_t length = LoadU32(bytes, 0);
  const uint16_t type = LoadU16(bytes, 6);
  if (length <= kWinCertificateHeader || length > bytes.size()) {
    signature.problem = "certificate length outside the table";
    return signature;
  }
  if (type != kWinCertTypePkcsSignedData) {
    signature.problem = "certificate not PKCS #7";
    return signature;
  }
  const std::span<const uint8_t> der(bytes.data() + kWinCertificateHeader, length - kWinCertificateHeader);
  std::string error;
  const CryptoModule* crypto = Crypto(&error);
  if (crypto == nullptr) {
    signature.problem = error;
    return signature;
  }
  crypto->read_pkcs7(der, signature);
  if (keep_der) signature.der.assign(der.begin(), der.end());
  return signature;
}

std::shared_ptr<const TrustStore> TrustStore::Load(const std::string& pem_path, std::string& error) {
  const CryptoModule* crypto = Crypto(&error);
  if (crypto == nullptr) return nullptr;
  return crypto->load_trust_store(pem_path, error);
}

}  // namespace torvane
