// The identity of a row as fields for scripts and fleet tools: one table, so
// that the csv columns, the json names and the SQLite columns always agree.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/scan/inspect.h"

namespace torvane {

struct IdentityField {
  // The csv/tsv header and the SQLite column.
  std::string_view column;
  // Where the json puts it: a dotted path into the object, following the common
  // schema of fleet tools (file.pe.company...) where it has the field, and a
  // name of our own at the top level where it does not.
  std::string_view json;
  // A yes/no value (a json boolean, an SQLite integer), else text.
  bool flag = false;
};

inline constexpr std::array<IdentityField, 26> kIdentityFields = {{
    {"company", "file.pe.company"},
    {"description", "file.pe.description"},
    {"product", "file.pe.product"},
    {"product_version", "product_version"},
    {"original_name", "file.pe.original_file_name"},
    {"internal_name", "internal_name"},
    {"copyright", "legal_copyright"},
    {"renamed", "renamed", true},
    {"protections", "protections"},
    {"safeseh", "safeseh"},
    {"link_time", "link_time"},
    {"reproducible", "reproducible", true},
    {"pdb_path", "pdb_path"},
    {"signed", "file.code_signature.exists", true},
    {"signer", "file.code_signature.subject_name"},
    {"issuer", "file.x509.issuer.common_name"},
    {"signer_dn", "file.x509.subject.distinguished_name"},
    {"issuer_dn", "file.x509.issuer.distinguished_name"},
    {"signing_time", "file.code_signature.timestamp"},
    {"digest_algorithm", "file.code_signature.digest_algorithm"},
    {"signature_valid", "file.code_signature.valid", true},
    {"signer_trusted", "file.code_signature.trusted", true},
    {"signature_status", "file.code_signature.status"},
    {"sha256", "file.hash.sha256"},
    {"imphash", "file.pe.imphash"},
    {"authentihash", "authentihash"},
}};

struct FieldValue {
  enum class Type { kNull, kText, kBool } type = Type::kNull;
  std::string text;
  bool flag = false;

  // As csv and tsv show it: booleans "yes"/"no", null empty.
  std::string Text() const;
};

// The values in kIdentityFields' order; all null for a row without identity.
std::array<FieldValue, kIdentityFields.size()> IdentityValues(const FileRow& row);

}  // namespace torvane
