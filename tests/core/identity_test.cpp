// Signatures, trust and hashes of images signed here by osslsigncode, of
// Debian's signed boot loaders, and of damaged certificate tables; each checked
// against an independent tool where there is one (osslsigncode, OpenSSL, pefile,
// sha256sum).
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/file_hashes.h"
#include "core/identity/signature.h"
#include "core/io/unique_fd.h"
#include "pe_builder.h"
#include "temp_dir.h"
#include "test_images.h"

namespace torvane {
namespace {

using test::Bytes;
using test::PutU32;

const std::string kSigned = TORVANE_SIGNED_IMAGES;
const std::string kShim = "/usr/lib/shim/shimx64.efi.signed";  // Microsoft-signed, twice
const std::string kGrub = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";  // Debian-signed
constexpr int64_t kStampTime = TORVANE_TSA_TIME;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The bytes in a file of their own, as the readers take them.
UniqueFd MemoryFile(const Bytes& bytes) {
  UniqueFd fd(memfd_create("image", MFD_CLOEXEC));
  EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

PeHeaders HeadersOf(const Bytes& bytes) {
  MemorySource source(bytes);
  return ReadPeHeaders(source);
}

struct Identity {
  Signature signature;
  FileHashes hashes;
};

Identity IdentityOf(const Bytes& bytes) {
  const UniqueFd fd = MemoryFile(bytes);
  const PeHeaders headers = HeadersOf(bytes);
  Identity identity;
  identity.signature = ReadSignature(fd.get(), bytes.size(), headers, true);
  identity.hashes = HashFile(fd.get(), bytes.size(), headers, &identity.signature, true);
  return identity;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  for (const uint8_t b : bytes) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 0xF];
  return out.str();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// File offsets, found by hand so that an edit does not lean on the parse it tests.
size_t OptionalHeaderAt(const Bytes& b) { return test::PeOffsetOf(b) + 24; }
size_t SecurityEntryAt(const Bytes& b) {
  const bool pe32_plus = b[OptionalHeaderAt(b)] == 0x0B && b[OptionalHeaderAt(b) + 1] == 0x02;
  return OptionalHeaderAt(b) + (pe32_plus ? 112 : 96) + 4 * 8;
}
uint32_t U32At(const Bytes& b, size_t at) { return LoadU32(b, at); }
size_t SectionTableAt(const Bytes& b) {
  return OptionalHeaderAt(b) + (b[test::PeOffsetOf(b) + 20] | b[test::PeOffsetOf(b) + 21] << 8);
}
size_t SectionCount(const Bytes& b) { return b[test::PeOffsetOf(b) + 6] | b[test::PeOffsetOf(b) + 7] << 8; }
// IMAGE_SECTION_HEADER: SizeOfRawData at 16, PointerToRawData at 20, 40 bytes each.
size_t FirstSectionDataAt(const Bytes& b) { return U32At(b, SectionTableAt(b) + 20); }

// ---------------------------------------------------------------------------
// Who signed, when, and with which digest.

enum class Stamp { kNone, kExact, kFromToken };

struct SignerCase {
  const char* name;
  std::string path;
  const char* subject_name;
  const char* issuer_name;
  const char* subject_dn;  // nullptr: not compared
  const char* algorithm;
  Stamp stamp;
};

void PrintTo(const SignerCase& c, std::ostream* os) { *os << c.name; }

class SignerCaseTest : public ::testing::TestWithParam<SignerCase> {};

TEST_P(SignerCaseTest, NamesTimeAndDigest) {
  const SignerCase& c = GetParam();
  if (!Exists(c.path)) GTEST_SKIP() << c.path << " is not here (see cmake/signed_images.cmake)";
  const Identity identity = IdentityOf(test::ReadFileBytes(c.path));
  const Signature& s = identity.signature;
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.subject_name, c.subject_name);
  EXPECT_EQ(s.issuer_name, c.issuer_name);
  if (c.subject_dn != nullptr) EXPECT_EQ(s.subject_dn, c.subject_dn);
  EXPECT_EQ(s.digest_algorithm, c.algorithm);
  switch (c.stamp) {
    case Stamp::kNone:
      EXPECT_FALSE(s.signing_time.has_value());
      break;
    case Stamp::kExact:
      EXPECT_EQ(s.signing_time, kStampTime);
      break;
    case Stamp::kFromToken: {
      const std::string reference = test::Run(std::string(TORVANE_TOKEN_TIME) + " '" + c.path + "'");
      ASSERT_FALSE(reference.empty());
      EXPECT_EQ(s.signing_time, std::stoll(reference));
      break;
    }
  }
  EXPECT_EQ(identity.hashes.digest, DigestCheck::kMatches);
}

std::vector<SignerCase> SignerCases() {
  const char* signer_dn = "CN=Torvane Test Signer,O=Torvane Tests";
  return {
      {"osslsigncode_sha256", kSigned + "/signed64.dll", "Torvane Test Signer", "Torvane Test CA", signer_dn,
       "sha256", Stamp::kNone},
      // PE32, and a digest in another algorithm than the file's Authenticode SHA-256.
      {"osslsigncode_sha1", kSigned + "/signed32_sha1.exe", "Torvane Test Signer", "Torvane Test CA", signer_dn,
       "sha1", Stamp::kNone},
      {"osslsigncode_rfc3161", kSigned + "/stamped64.dll", "Torvane Test Signer", "Torvane Test CA", signer_dn,
       "sha256", Stamp::kExact},
      // Two certificate entries, of the 2011 and the 2023 CA: the first is the one reported.
      {"shim_microsoft", kShim, "Microsoft Windows UEFI Driver Publisher", "Microsoft Corporation UEFI CA 2011",
       "CN=Microsoft Windows UEFI Driver Publisher,O=Microsoft Corporation,L=Redmond,ST=Washington,C=US",
       "sha256", Stamp::kFromToken},
      // Only the signer's own signingTime attribute, which is no time stamp.
      {"grub_debian", kGrub, "Debian Secure Boot Signer 2022 - grub2", "Debian Secure Boot CA",
       "CN=Debian Secure Boot Signer 2022 - grub2", "sha256", Stamp::kNone},
  };
}

INSTANTIATE_TEST_SUITE_P(Images, SignerCaseTest, ::testing::ValuesIn(SignerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The image with its signature parsed by OpenSSL, changed by `edit`, and the
// certificate table written again around it.
Bytes WithSignatureEdited(const Bytes& image, const std::function<void(PKCS7*)>& edit) {
  const size_t entry = SecurityEntryAt(image);
  const uint32_t table = U32At(image, entry);
  const unsigned char* p = image.data() + table + 8;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> signature(d2i_PKCS7(nullptr, &p, U32At(image, table) - 8),
                                                          PKCS7_free);
  edit(signature.get());
  unsigned char* der = nullptr;
  const auto length = static_cast<uint32_t>(i2d_PKCS7(signature.get(), &der));
  Bytes out(image.begin(), image.begin() + table);
  const uint32_t padded = (8 + length + 7) & ~7u;
  out.resize(table + padded);
  PutU32(out, table, 8 + length);
  test::PutU16(out, table + 4, 0x0200);
  test::PutU16(out, table + 6, 0x0002);
  std::copy(der, der + length, out.begin() + table + 8);
  OPENSSL_free(der);
  PutU32(out, entry + 4, padded);
  return out;
}

// A legacy time stamp: a PKCS #9 countersignature over the signer's signature,
// with signingTime `time`, made by OpenSSL (no tool of Debian's adds one offline).
Bytes WithLegacyCountersignature(const Bytes& image, int64_t time) {
  return WithSignatureEdited(image, [time](PKCS7* outer) {
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(outer), 0);
    auto read_pem = [](const std::string& path, auto reader) {
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
      return reader(bio.get(), nullptr, nullptr, nullptr);
    };
    std::unique_ptr<X509, decltype(&X509_free)> cert(read_pem(kSigned + "/tsa.pem", PEM_read_bio_X509), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(read_pem(kSigned + "/tsa.key", PEM_read_bio_PrivateKey),
                                                           EVP_PKEY_free);
    const int flags = PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOCERTS;
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> counter(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags),
                                                          PKCS7_free);
    PKCS7_SIGNER_INFO* counter_signer =
        PKCS7_sign_add_signer(counter.get(), cert.get(), key.get(), EVP_sha256(), flags);
    PKCS7_add_signed_attribute(counter_signer, NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                               ASN1_UTCTIME_set(nullptr, static_cast<time_t>(time)));
    const ASN1_OCTET_STRING* signed_value = signer->enc_digest;
    std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(signed_value->data, signed_value->length),
                                                   BIO_free);
    EXPECT_EQ(PKCS7_final(counter.get(), data.get(), flags), 1);

    unsigned char* der = nullptr;
    const int der_length = i2d_PKCS7_SIGNER_INFO(counter_signer, &der);
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, der, der_length);
    OPENSSL_free(der);
    PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
  });
}

struct StampCase {
  const char* name;
  std::string image;
  int64_t legacy;  // a PKCS #9 countersignature is added at this time
  int64_t expected;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class StampCaseTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampCaseTest, TimeOfTheStamp) {
  const StampCase& c = GetParam();
  if (!Exists(c.image)) GTEST_SKIP() << c.image << " is not here";
  const Identity identity = IdentityOf(WithLegacyCountersignature(test::ReadFileBytes(c.image), c.legacy));
  EXPECT_EQ(identity.signature.problem, "");
  EXPECT_EQ(identity.signature.signing_time, c.expected);
  // The countersignature is outside what the signer signed.
  EXPECT_EQ(identity.hashes.digest, DigestCheck::kMatches);
}

constexpr int64_t kLegacyTime = 1861920000;  // 2029-01-01 00:00:00 UTC

INSTANTIATE_TEST_SUITE_P(
    Stamps, StampCaseTest,
    ::testing::Values(StampCase{"pkcs9", kSigned + "/signed64.dll", kLegacyTime, kLegacyTime},
                      // Both forms: the RFC 3161 token's time is the one taken.
                      StampCase{"rfc3161_over_pkcs9", kSigned + "/stamped64.dll", kLegacyTime, kStampTime}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The digest recomputed over the bytes Authenticode signs.

struct DigestCase {
  const char* name;
  std::string path;
  std::function<void(Bytes&)> edit;
  DigestCheck expected;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class DigestCaseTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestCaseTest, SignedDigestAgainstTheBytes) {
  const DigestCase& c = GetParam();
  if (!Exists(c.path)) GTEST_SKIP() << c.path << " is not here";
  Bytes bytes = test::ReadFileBytes(c.path);
  c.edit(bytes);
  EXPECT_EQ(IdentityOf(bytes).hashes.digest, c.expected);
}

void FlipSectionByte(Bytes& b) { b[FirstSectionDataAt(b) + 100] ^= 0x01; }
void FlipCheckSum(Bytes& b) { b[OptionalHeaderAt(b) + 64] ^= 0xFF; }
void NoEdit(Bytes&) {}

std::vector<DigestCase> DigestCases() {
  return {
      {"signed", kSigned + "/signed64.dll", NoEdit, DigestCheck::kMatches},
      {"section_byte_changed", kSigned + "/signed64.dll", FlipSectionByte, DigestCheck::kDiffers},
      // The checksum is left out of the digest: a changed one still matches.
      {"checksum_changed", kSigned + "/signed64.dll", FlipCheckSum, DigestCheck::kMatches},
      {"sha1_section_byte_changed", kSigned + "/signed32_sha1.exe", FlipSectionByte, DigestCheck::kDiffers},
      {"sha1_checksum_changed", kSigned + "/signed32_sha1.exe", FlipCheckSum, DigestCheck::kMatches},
      {"grub_section_byte_changed", kGrub, FlipSectionByte, DigestCheck::kDiffers},
      {"shim_section_byte_changed", kShim, FlipSectionByte, DigestCheck::kDiffers},
      {"unsigned", kSigned + "/unsigned64.dll", NoEdit, DigestCheck::kNotChecked},
      // A section whose raw data runs past the end: the signed bytes are not all there.
      {"section_past_the_end", kSigned + "/signed64.dll",
       [](Bytes& b) { PutU32(b, SectionTableAt(b) + 16, 0x7FFFFFF0); }, DigestCheck::kDiffers},
      // Every section the whole file: hashing them would read it many times over.
      {"sections_repeat_the_file", kSigned + "/signed64.dll",
       [](Bytes& b) {
         for (size_t i = 0; i < SectionCount(b); ++i) {
           PutU32(b, SectionTableAt(b) + 40 * i + 16, static_cast<uint32_t>(b.size()));
           PutU32(b, SectionTableAt(b) + 40 * i + 20, 0);
         }
       },
       DigestCheck::kNotChecked},
  };
}

INSTANTIATE_TEST_SUITE_P(Images, DigestCaseTest, ::testing::ValuesIn(DigestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What osslsigncode computes as the image's digest ("Calculated message digest").
std::string OsslsigncodeDigest(const std::string& path) {
  std::istringstream lines(test::Run(std::string(TORVANE_OSSLSIGNCODE) + " verify -in '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("Calculated message digest");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(line.find(':', at) + 1));
    std::string digest;
    words >> digest;
    return Lower(digest);
  }
  return {};
}

TEST(AuthenticodeHash, EqualsOsslsigncodesAndTheSignedOne) {
  for (const std::string& path : {kSigned + "/signed64.dll", kGrub}) {
    if (!Exists(path)) continue;
    SCOPED_TRACE(path);
    const Identity identity = IdentityOf(test::ReadFileBytes(path));
    EXPECT_EQ(identity.hashes.authentihash, OsslsigncodeDigest(path));
    EXPECT_EQ(identity.hashes.authentihash, Hex(identity.signature.signed_digest));
  }
  // Signing adds the table and writes the checksum and the directory entry:
  // none of which the hash covers.
  EXPECT_EQ(IdentityOf(test::ReadFileBytes(kSigned + "/unsigned64.dll")).hashes.authentihash,
            IdentityOf(test::ReadFileBytes(kSigned + "/signed64.dll")).hashes.authentihash);
}

// Data after the last section (an installer's payload) is signed up to the
// certificate table, with the padding osslsigncode puts before the table.
TEST(AuthenticodeHash, CoversDataAfterTheSections) {
  const test::TempDir dir;
  Bytes bytes = test::ReadFileBytes(kSigned + "/unsigned64.dll");
  const size_t overlay = bytes.size();
  bytes.insert(bytes.end(), 101, uint8_t{0x5A});
  dir.Write("overlay.dll", bytes);
  test::Run(std::string(TORVANE_OSSLSIGNCODE) + " sign -certs " + kSigned + "/signer.pem -key " + kSigned +
            "/signer.key -in " + (dir / "overlay.dll") + " -out " + (dir / "signed.dll") + " >/dev/null 2>&1");
  Bytes signed_bytes = test::ReadFileBytes(dir / "signed.dll");
  ASSERT_GT(signed_bytes.size(), bytes.size());
  EXPECT_EQ(IdentityOf(signed_bytes).hashes.digest, DigestCheck::kMatches);
  EXPECT_EQ(IdentityOf(signed_bytes).hashes.authentihash, OsslsigncodeDigest(dir / "signed.dll"));
  signed_bytes[overlay + 50] ^= 0x01;
  EXPECT_EQ(IdentityOf(signed_bytes).hashes.digest, DigestCheck::kDiffers);
}

TEST(FileSha256, EqualsSha256sum) {
  for (const std::string& path : {kSigned + "/signed64.dll", kSigned + "/unsigned32.exe", kSigned + "/ca.pem",
                                  kGrub}) {
    if (!Exists(path)) continue;
    SCOPED_TRACE(path);
    const std::string reference = test::Run("sha256sum '" + path + "'").substr(0, 64);
    EXPECT_EQ(IdentityOf(test::ReadFileBytes(path)).hashes.sha256, reference);
  }
}

TEST(HashFile, ReadsNothingWithNothingToDo) {
  // A descriptor that cannot be read: any read would show as kUnreadable.
  const Bytes bytes = test::ReadFileBytes(kSigned + "/unsigned64.dll");
  const FileHashes hashes = HashFile(-1, bytes.size(), HeadersOf(bytes), nullptr, false);
  EXPECT_EQ(hashes.digest, DigestCheck::kNotChecked);
  EXPECT_EQ(hashes.sha256, "");
}

TEST(HashFile, AFileThatShrankIsUnreadable) {
  const Bytes bytes = test::ReadFileBytes(kSigned + "/signed64.dll");
  const UniqueFd fd = MemoryFile(bytes);
  const PeHeaders headers = HeadersOf(bytes);
  const Signature signature = ReadSignature(fd.get(), bytes.size(), headers);
  ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(bytes.size() / 2)), 0);
  for (const bool file_hashes : {true, false}) {
    const FileHashes hashes = HashFile(fd.get(), bytes.size(), headers, &signature, file_hashes);
    EXPECT_EQ(hashes.digest, DigestCheck::kUnreadable);
    EXPECT_EQ(hashes.sha256, "");
  }
}

// ---------------------------------------------------------------------------
// Damaged certificate tables: a problem, never a crash.

struct DamageCase {
  const char* name;
  std::function<void(Bytes&, size_t entry, uint32_t table)> edit;
  const char* problem;  // a part of it; nullptr: no signature claimed at all
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageCaseTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageCaseTest, ReadAsAProblem) {
  const DamageCase& c = GetParam();
  Bytes bytes = test::ReadFileBytes(kSigned + "/signed64.dll");
  const size_t entry = SecurityEntryAt(bytes);
  c.edit(bytes, entry, U32At(bytes, entry));
  const Identity identity = IdentityOf(bytes);
  if (c.problem == nullptr) {
    EXPECT_FALSE(identity.signature.present);
  } else {
    EXPECT_TRUE(identity.signature.present);
    EXPECT_NE(identity.signature.problem.find(c.problem), std::string::npos) << identity.signature.problem;
  }
  EXPECT_EQ(identity.hashes.digest, DigestCheck::kNotChecked);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DamageCaseTest,
    ::testing::Values(
        DamageCase{"size_zero", [](Bytes& b, size_t e, uint32_t) { PutU32(b, e + 4, 0); }, nullptr},
        DamageCase{"offset_past_the_end",
                   [](Bytes& b, size_t e, uint32_t) { PutU32(b, e, static_cast<uint32_t>(b.size() + 8)); },
                   "past the end"},
        DamageCase{"offset_and_size_wrap",
                   [](Bytes& b, size_t e, uint32_t) {
                     PutU32(b, e, 0xFFFFFFF8);
                     PutU32(b, e + 4, 0x100);
                   },
                   "past the end"},
        DamageCase{"size_below_a_header", [](Bytes& b, size_t e, uint32_t) { PutU32(b, e + 4, 4); }, "too short"},
        DamageCase{"size_above_the_cap", [](Bytes& b, size_t e, uint32_t) { PutU32(b, e + 4, (1 << 20) + 8); },
                   "larger than 1 MiB"},
        DamageCase{"length_zero", [](Bytes& b, size_t, uint32_t t) { PutU32(b, t, 0); }, "length"},
        DamageCase{"length_past_the_table",
                   [](Bytes& b, size_t e, uint32_t t) { PutU32(b, t, U32At(b, e + 4) + 8); }, "length"},
        DamageCase{"type_not_pkcs7", [](Bytes& b, size_t, uint32_t t) { test::PutU16(b, t + 6, 1); },
                   "not PKCS #7"},
        DamageCase{"garbage_der",
                   [](Bytes& b, size_t, uint32_t t) { std::fill(b.begin() + t + 8, b.end(), uint8_t{0xA5}); },
                   "not PKCS #7"},
        DamageCase{"truncated_der", [](Bytes& b, size_t, uint32_t t) { PutU32(b, t, 8 + 200); }, "not PKCS #7"},
        // Each listed algorithm would be one more digest of the content when it is checked.
        DamageCase{"many_digest_algorithms",
                   [](Bytes& b, size_t, uint32_t) {
                     b = WithSignatureEdited(b, [](PKCS7* p7) {
                       for (int i = 0; i < 5; ++i) {
                         X509_ALGOR* algorithm = X509_ALGOR_new();
                         X509_ALGOR_set_md(algorithm, EVP_sha256());
                         sk_X509_ALGOR_push(p7->d.sign->md_algs, algorithm);
                       }
                     });
                   },
                   "too many digest algorithms"},
        // The digest in the signed content changed: the signer's signature no longer covers it.
        DamageCase{"signed_digest_changed",
                   [](Bytes& b, size_t, uint32_t t) {
                     // SpcIndirectDataContent's digest: the 32 bytes after the first
                     // OCTET STRING header of length 32 in the signature.
                     const uint8_t header[] = {0x04, 0x20};
                     const auto at = std::search(b.begin() + t, b.end(), std::begin(header), std::end(header));
                     ASSERT_NE(at, b.end());
                     at[2] ^= 0x01;
                   },
                   "does not match"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Trust: the chain to a CA of the bundle, at the time stamp's time where there is one.

std::shared_ptr<const TrustStore> LoadStore(const std::string& pem) {
  std::string error;
  auto store = TrustStore::Load(pem, error);
  EXPECT_TRUE(store) << error;
  return store;
}

struct TrustCase {
  const char* name;
  std::string image;
  std::string bundle;
  const char* why;  // a part of it; nullptr: trusted
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustCaseTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustCaseTest, ChainToTheBundle) {
  const TrustCase& c = GetParam();
  if (!Exists(c.image)) GTEST_SKIP() << c.image << " is not here";
  const auto store = LoadStore(c.bundle);
  ASSERT_TRUE(store);
  const Signature signature = IdentityOf(test::ReadFileBytes(c.image)).signature;
  std::string why;
  EXPECT_EQ(store->Trusts(signature, why), c.why == nullptr) << why;
  if (c.why != nullptr) EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, TrustCaseTest,
    ::testing::Values(TrustCase{"own_ca", kSigned + "/signed64.dll", kSigned + "/ca.pem", nullptr},
                      // The intermediate comes from the signature, the root from the bundle.
                      TrustCase{"through_an_intermediate", kSigned + "/deep64.dll", kSigned + "/ca.pem", nullptr},
                      TrustCase{"unrelated_ca", kSigned + "/signed64.dll", kSigned + "/other_ca.pem",
                                "unable to get local issuer certificate"},
                      TrustCase{"stamped_within_validity", kSigned + "/stamped64.dll", kSigned + "/ca.pem", nullptr},
                      // Stamped before the certificates were made: checked at that time, not now.
                      TrustCase{"stamped_before_validity", kSigned + "/stamped_early64.dll", kSigned + "/ca.pem",
                                "not yet valid"},
                      TrustCase{"debian_signer_test_ca", kGrub, kSigned + "/ca.pem",
                                "unable to get local issuer certificate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustStore, SharedByReaderThreads) {
  const auto store = LoadStore(kSigned + "/ca.pem");
  ASSERT_TRUE(store);
  const Signature ours = IdentityOf(test::ReadFileBytes(kSigned + "/signed64.dll")).signature;
  const Signature theirs = IdentityOf(test::ReadFileBytes(kSigned + "/signed32_sha1.exe")).signature;
  std::vector<std::thread> threads;
  std::vector<int> trusted(4, 0);
  for (size_t t = 0; t < trusted.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string why;
        trusted[t] += store->Trusts(t % 2 == 0 ? ours : theirs, why) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(trusted, std::vector<int>(4, 25));
}

TEST(TrustStore, RefusesWhatItCannotUse) {
  const test::TempDir dir;
  dir.Write("empty.pem", std::string("no certificate here\n"));
  for (const std::string& path : {dir / "missing.pem", dir / "empty.pem"}) {
    std::string error;
    EXPECT_FALSE(TrustStore::Load(path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  // Without the signature's bytes there is nothing to check.
  const auto store = LoadStore(kSigned + "/ca.pem");
  ASSERT_TRUE(store);
  const Bytes bytes = test::ReadFileBytes(kSigned + "/signed64.dll");
  const UniqueFd fd = MemoryFile(bytes);
  std::string why;
  EXPECT_FALSE(store->Trusts(ReadSignature(fd.get(), bytes.size(), HeadersOf(bytes), false), why));
  EXPECT_NE(why, "");
}

// ---------------------------------------------------------------------------
// The import hash, against pefile's.

std::string PefileImportHash(const std::string& path) {
  std::string out = test::Run("/usr/bin/python3 -c 'import pefile, sys; print(pefile.PE(sys.argv[1]).get_imphash())' '" +
                        path + "' 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ImportHash, EqualsPefiles) {
  if (PefileImportHash(kSigned + "/unsigned64.dll").empty()) GTEST_SKIP() << "python3-pefile is not installed";
  const std::string deps = TORVANE_DEPS_IMAGES;
  for (const std::string& path :
       {kSigned + "/x64_ws2_32.exe",     // by ordinal: a name from the table, and "ord999"
        kSigned + "/x64_oleaut32.exe",   // by ordinal, from the other table
        deps + "/x64_ordinal.exe",       // by ordinal from a library without a table: "ord7"
        deps + "/x64_delay.exe",         // delay-load imports are not hashed
        deps + "/x64_cpp.exe", kSigned + "/unsigned32.exe", kSigned + "/unsigned64.dll", kGrub}) {
    if (!Exists(path)) continue;
    SCOPED_TRACE(path);
    const Bytes bytes = test::ReadFileBytes(path);
    MemorySource source(bytes);
    EXPECT_EQ(ImportHash(source, ReadPeHeaders(source)), PefileImportHash(path));
  }
}

}  // namespace
}  // namespace torvane
