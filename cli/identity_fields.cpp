// The identity of a row as fields for scripts and fleet tools.
#include "cli/identity_fields.h"

#include <cstdio>

#include "cli/row_output.h"

namespace torvane {
namespace {

// Turns the identity read from one image into a fixed array of null, text or yes/no values.
// IdentityValues fills the array by position, so its sequence of puts has to follow
// kIdentityFields entry by entry. Helpers turn empty texts and times that cannot be shown into
// null, and the csv, json and SQLite writers each render the resulting values in their own form.
FieldValue Text(std::string text) {
  if (text.empty()) return {};
  return {FieldValue::Type::kText, std::move(text), false};
}
FieldValue Flag(bool flag) { return {FieldValue::Type::kBool, {}, flag}; }
FieldValue Time(int64_t seconds) {
  const auto iso = IsoTime(seconds);
  return iso ? Text(*iso) : FieldValue{};
}

// kNotApplicable gives an empty name, which Text turns into null, while kAbsent gives the real
// text "none": a question that does not arise stays apart from a table that is missing.
std::string_view SafeSehName(SafeSeh safe_seh) {
  switch (safe_seh) {
    case SafeSeh::kNotApplicable: return "";
    case SafeSeh::kNoHandlers: return "no_handlers";
    case SafeSeh::kTable: return "table";
    case SafeSeh::kAbsent: return "none";
  }
  return "";
}

}  // namespace

std::string FieldValue::Text() const {
  switch (type) {
    case Type::kNull: return {};
    case Type::kText: return text;
    case Type::kBool: return flag ? "yes" : "no";
  }
  return {};
}

std::array<FieldValue, kIdentityFields.size()> IdentityValues(const FileRow& row) {
  std::array<FieldValue, kIdentityFields.size()> v;
  // A default FieldValue is kNull, so returning the untouched array gives null in every column.
  if (!row.identity) return v;
  const ImageIdentity& id = *row.identity;
  size_t i = 0;
  // Nothing here checks the index: adding, dropping or moving a put without the same change in
  // kIdentityFields shifts every later value under the wrong name, or writes past the end of the
  // array.
  const auto put = [&v, &i](FieldValue value) { v[i++] = std::move(value); };
  const VersionTexts texts = id.texts.value_or(VersionTexts{});
  put(Text(texts.company_name));
  put(Text(texts.file_description));
  put(Text(texts.product_name));
  put(Text(texts.product_version));
  put(Text(texts.original_filename));
  put(Text(texts.internal_name));
  put(Text(texts.legal_copyright));
  // Without version texts there is no name to compare, so the answer is null rather than "no".
  put(id.texts ? Flag(id.renamed) : FieldValue{});
  const Hardening& h = id.hardening;
  // Built directly, not through Text, so that an empty list of protections stays a text: json then
  // shows "" for an image with none and null for one without an optional header.
  put(h.has_optional_header ? FieldValue{FieldValue::Type::kText, ProtectionNames(h), false} : FieldValue{});
  put(Text(std::string(SafeSehName(h.safe_seh))));
  // A reproducible build's stamp is a hash of its contents, not a time.
  put(h.has_optional_header && !h.reproducible ? Time(h.time_date_stamp) : FieldValue{});
  put(h.has_optional_header ? Flag(h.reproducible) : FieldValue{});
  put(Text(h.pdb_path));
  const Signature& s = id.signature;
  const bool read = s.present && s.problem.empty();
  put(h.has_optional_header ? Flag(s.present) : FieldValue{});
  put(Text(s.subject_name));
  put(Text(s.issuer_name));
  put(Text(s.subject_dn));
  put(Text(s.issuer_dn));
  put(s.signing_time ? Time(*s.signing_time) : FieldValue{});
  put(Text(s.digest_algorithm));
  const DigestCheck digest = id.hashes.digest;
  // Only a completed comparison gives yes or no. A signed file whose digest was not checked, or
  // whose signature had a problem, gets null and not "no".
  put(read && (digest == DigestCheck::kMatches || digest == DigestCheck::kDiffers)
          ? Flag(digest == DigestCheck::kMatches)
          : FieldValue{});
  // kNotChecked becomes null; any other state except kTrusted becomes "no".
  put(id.trust == SignerTrust::kNotChecked ? FieldValue{} : Flag(id.trust == SignerTrust::kTrusted));
  // Left out where nothing was checked, as the schema asks.
  put(s.present && (digest != DigestCheck::kNotChecked || !s.problem.empty()) ? Text(SignatureStatus(id))
                                                                            : FieldValue{});
  put(Text(id.hashes.sha256));
  put(Text(id.import_hash));
  put(Text(id.hashes.authentihash));
  return v;
}

}  // namespace torvane
