// The cryptography, over OpenSSL, built as the module torvane-crypto.so (see
// crypto_module.h): message digests, an image's Authenticode signature, and the
// CA bundle it is checked against.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <span>

#include "core/identity/crypto_module.h"

namespace torvane {
namespace {

constexpr int kMostDigestAlgorithms = 4;

// SPC_INDIRECT_DATA_OBJID: the content an Authenticode signature signs.
constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
// szOID_RFC3161_counterSign: an RFC 3161 time-stamp token as an unsigned attribute.
constexpr const char* kRfc3161Countersignature = "1.3.6.1.4.1.311.3.3.1";

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Freer<PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Freer<PKCS7_SIGNER_INFO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Freer<TS_TST_INFO_free>>;
using DigestInfoPtr = std::unique_ptr<X509_SIG, Freer<X509_SIG_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;

// OpenSSL keeps its errors in a per-thread queue; a failed parse of one file
// must not leave them for the next call on this thread to trip over.
struct ClearErrors {
  ~ClearErrors() { ERR_clear_error(); }
};

template <typename T, auto Parse>
auto ParseDer(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  return T(Parse(nullptr, &p, static_cast<long>(der.size())));
}

std::string Utf8(const ASN1_STRING* text) {
  unsigned char* out = nullptr;
  const int length = ASN1_STRING_to_UTF8(&out, text);
  if (length < 0) return {};
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return result;
}

std::string CommonName(const X509_NAME* name) {
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
}

// RFC 2253, with the names' own UTF-8 kept rather than escaped byte by byte.
std::string Rfc2253(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::optional<int64_t> SecondsOf(const ASN1_TIME* time) {
  tm fields{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&fields));
}

bool IsObject(const ASN1_OBJECT* object, const char* dotted) {
  const ObjectPtr wanted(OBJ_txt2obj(dotted, 1));
  return wanted && OBJ_cmp(object, wanted.get()) == 0;
}

// The DER of an attribute's first value, when it is a SEQUENCE (a SignerInfo, a ContentInfo).
std::span<const uint8_t> SequenceValue(X509_ATTRIBUTE* attribute) {
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return {};
  return {value->value.sequence->data, static_cast<size_t>(value->value.sequence->length)};
}

// An RFC 3161 token: a CMS SignedData whose content is a TSTInfo; its genTime.
std::optional<int64_t> TokenTime(std::span<const uint8_t> der) {
  const auto token = ParseDer<CmsPtr, d2i_CMS_ContentInfo>(der);
  if (!token || OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo) return std::nullopt;
  ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
  if (content == nullptr || *content == nullptr) return std::nullopt;
  const auto info = ParseDer<TstInfoPtr, d2i_TS_TST_INFO>(
      {(*content)->data, static_cast<size_t>((*content)->length)});
  if (!info) return std::nullopt;
  return SecondsOf(TS_TST_INFO_get_time(info.get()));
}

// A PKCS #9 countersignature: a SignerInfo whose signed signingTime is the time stamp.
std::optional<int64_t> CountersignatureTime(std::span<const uint8_t> der) {
  const auto counter = ParseDer<SignerInfoPtr, d2i_PKCS7_SIGNER_INFO>(der);
  if (!counter) return std::nullopt;
  const ASN1_TYPE* time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (time == nullptr || (time->type != V_ASN1_UTCTIME && time->type != V_ASN1_GENERALIZEDTIME)) {
    return std::nullopt;
  }
  return SecondsOf(time->value.utctime);
}

// The time stamp among the signer's unsigned attributes: an RFC 3161 token where
// there is one (the current form), else a PKCS #9 countersignature. The signer's
// own signingTime attribute is its clock's claim, not a time stamp: not taken.
std::optional<int64_t> TimeStamp(PKCS7_SIGNER_INFO* signer) {
  std::optional<int64_t> legacy;
  const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_attributes(signer);
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    if (IsObject(type, kRfc3161Countersignature)) {
      if (auto time = TokenTime(SequenceValue(attribute))) return time;
    } else if (OBJ_obj2nid(type) == NID_pkcs9_countersignature && !legacy) {
      legacy = CountersignatureTime(SequenceValue(attribute));
    }
  }
  return legacy;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo }. `der` is the whole SEQUENCE; `value` is set to
// its contents, which are what the signer's messageDigest covers.
DigestInfoPtr ReadIndirectData(std::span<const uint8_t> der, std::span<const uint8_t>& value) {
  const unsigned char* p = der.data();
  long length = 0;
  int tag = 0;
  int cls = 0;
  // 0x80 flags an error; 0x21 a constructed type of indefinite length, which DER has not.
  if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size())) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE) {
    return nullptr;
  }
  value = {p, static_cast<size_t>(length)};
  const unsigned char* data = p;
  if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(value.size())) & 0x80) return nullptr;
  p += length;
  const long rest = static_cast<long>(value.size()) - (p - data);
  if (rest <= 0) return nullptr;
  return DigestInfoPtr(d2i_X509_SIG(nullptr, &p, rest));
}

std::string AlgorithmName(const ASN1_OBJECT* algorithm) {
  const int nid = OBJ_obj2nid(algorithm);
  if (nid != NID_undef) return OBJ_nid2ln(nid);
  char dotted[128];
  const int length = OBJ_obj2txt(dotted, sizeof dotted, algorithm, 1);
  return length > 0 ? std::string(dotted, std::min<size_t>(static_cast<size_t>(length), sizeof dotted - 1))
                    : std::string();
}

// The parsed signature that both the reader and the trust check need.
struct Parsed {
  Pkcs7Ptr pkcs7;
  PKCS7_SIGNER_INFO* signer = nullptr;  // owned by pkcs7
  X509* certificate = nullptr;          // owned by pkcs7
  std::span<const uint8_t> content;     // the SpcIndirectDataContent, within pkcs7
  DigestInfoPtr digest;
};

// Empty when it parsed; else why not.
std::string Parse(std::span<const uint8_t> der, Parsed& parsed) {
  parsed.pkcs7 = ParseDer<Pkcs7Ptr, d2i_PKCS7>(der);
  PKCS7* pkcs7 = parsed.pkcs7.get();
  if (!pkcs7) return "not PKCS #7";
  if (!PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr) return "not PKCS #7 signed data";
  const PKCS7* inner = pkcs7->d.sign->contents;
  if (inner == nullptr || !IsObject(inner->type, kSpcIndirectData) || inner->d.other == nullptr ||
      inner->d.other->type != V_ASN1_SEQUENCE) {
    return "not an Authenticode signature";
  }
  const ASN1_STRING* sequence = inner->d.other->value.sequence;
  if (sequence == nullptr) return "not an Authenticode signature";
  parsed.digest = ReadIndirectData({sequence->data, static_cast<size_t>(sequence->length)}, parsed.content);
  if (!parsed.digest) return "no readable digest in the signed content";
  // Each digest algorithm listed costs a digest of the content when it is
  // checked; signatures list one.
  if (sk_X509_ALGOR_num(pkcs7->d.sign->md_algs) > kMostDigestAlgorithms) return "too many digest algorithms";
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7);
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return "not exactly one signer";
  parsed.signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  const PKCS7_ISSUER_AND_SERIAL* id = parsed.signer->issuer_and_serial;
  if (id == nullptr) return "no signer's certificate named";
  parsed.certificate = X509_find_by_issuer_and_serial(pkcs7->d.sign->cert, id->issuer, id->serial);
  if (parsed.certificate == nullptr) return "the signer's certificate is not in the signature";
  return {};
}

// Whether the signer's signature covers the content as it is: without this a
// changed digest in the content would pass for a signed one. No chain is checked.
bool SignatureCoversContent(const Parsed& parsed) {
  BioPtr content(BIO_new_mem_buf(parsed.content.data(), static_cast<int>(parsed.content.size())));
  return content && PKCS7_verify(parsed.pkcs7.get(), nullptr, nullptr, content.get(), nullptr,
                                 PKCS7_NOVERIFY) == 1;
}

void ReadPkcs7(std::span<const uint8_t> der, Signature& signature) {
  const ClearErrors clear;
  Parsed parsed;
  signature.problem = Parse(der, parsed);
  if (!signature.problem.empty()) return;
  const X509_NAME* subject = X509_get_subject_name(parsed.certificate);
  const X509_NAME* issuer = X509_get_issuer_name(parsed.certificate);
  signature.subject_name = CommonName(subject);
  signature.issuer_name = CommonName(issuer);
  signature.subject_dn = Rfc2253(subject);
  signature.issuer_dn = Rfc2253(issuer);
  signature.signing_time = TimeStamp(parsed.signer);
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(parsed.digest.get(), &algorithm, &digest);
  const ASN1_OBJECT* algorithm_object = nullptr;
  X509_ALGOR_get0(&algorithm_object, nullptr, nullptr, algorithm);
  signature.digest_algorithm = AlgorithmName(algorithm_object);
  signature.signed_digest.assign(digest->data, digest->data + digest->length);
  if (!SignatureCoversContent(parsed)) {
    signature.problem = "the signer's signature does not match the signed digest";
  }
}

class BundleTrustStore final : public TrustStore {
 public:
  explicit BundleTrustStore(StorePtr store) : store_(std::move(store)) {}

  // Every call has its own context, with the purpose and time of its own. The
  // checks go one at a time all the same: verifying fills caches of the bundle's
  // certificates that OpenSSL reads elsewhere without a lock (ThreadSanitizer
  // saw one reader compare a name another was filling in). Only signed images
  // are checked, and each check is short.
  bool Trusts(const Signature& signature, std::string& why) const override {
    const std::lock_guard lock(mutex_);
    const ClearErrors clear;
    if (!signature.present) return why = "not signed", false;
    if (!signature.problem.empty()) return why = signature.problem, false;
    if (signature.der.empty()) return why = "the signature's bytes were not kept", false;
    Parsed parsed;
    why = Parse(signature.der, parsed);
    if (!why.empty()) return false;
    StoreCtxPtr context(X509_STORE_CTX_new());
    // The signature's other certificates serve as intermediates, never as anchors.
    if (!context ||
        X509_STORE_CTX_init(context.get(), store_.get(), parsed.certificate, parsed.pkcs7->d.sign->cert) != 1) {
      return why = "out of memory", false;
    }
    // Code-signing certificates name no server or client purpose.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
    if (signature.signing_time) {
      X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(*signature.signing_time));
    }
    if (X509_verify_cert(context.get()) == 1) return true;
    why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return false;
  }

 private:
  StorePtr store_;
  mutable std::mutex mutex_;
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct DigestState {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context;
};

namespace {

DigestState* NewDigest(const char* algorithm) {
  const EVP_MD* type = EVP_get_digestbyname(algorithm);
  if (type == nullptr) return nullptr;
  auto state = std::make_unique<DigestState>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), type, nullptr) != 1) return nullptr;
  return state.release();
}

void UpdateDigest(DigestState* state, const uint8_t* bytes, size_t size) {
  EVP_DigestUpdate(state->context.get(), bytes, size);
}

size_t FinishDigest(DigestState* state, uint8_t* out) {
  static_assert(EVP_MAX_MD_SIZE <= kMostDigestBytes);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state->context.get(), out, &length) != 1) return 0;
  return length;
}

void FreeDigest(DigestState* state) { delete state; }

std::shared_ptr<const TrustStore> LoadTrustStore(const std::string& pem_path, std::string& error) {
  const ClearErrors clear;
  StorePtr store(X509_STORE_new());
  if (!store) return error = "out of memory", nullptr;
  // Read here, once: a store that looked the file up at verification time would
  // read it from every reader thread, and see it change.
  if (X509_STORE_load_file(store.get(), pem_path.c_str()) != 1) {
    const unsigned long code = ERR_peek_last_error();
    error = "cannot read the certificates of " + pem_path;
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    if (reason != nullptr) error += std::string(": ") + reason;
    return nullptr;
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  bool any = false;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    any = any || X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509;
  }
  if (!any) return error = pem_path + " holds no certificate", nullptr;
  return std::make_shared<BundleTrustStore>(std::move(store));
}

}  // namespace
}  // namespace torvane

extern "C" __attribute__((visibility("default"))) const torvane::CryptoModule* torvane_crypto_module() {
  static const torvane::CryptoModule module = [] {
    torvane::CryptoModule m;
    m.digest_new = torvane::NewDigest;
    m.digest_update = torvane::UpdateDigest;
    m.digest_finish = torvane::FinishDigest;
    m.digest_free = torvane::FreeDigest;
    m.read_pkcs7 = torvane::ReadPkcs7;
    m.load_trust_store = torvane::LoadTrustStore;
    return m;
  }();
  return &module;
}
