// The version texts as Windows' own version service gives them: one JSON line per file.
//
// Built by mingw-w64 and run under Wine by bench/wine_version_texts.py, as the
// reference our reader is compared with. Only the documented calls choose what is
// read: GetFileVersionInfoW loads the resource (its language is the service's
// choice), the translation table's first entry names the string table, and
// VerQueryValueW finds each value. A resource without a translation has no
// call that names its tables, so the first table's key is taken from the
// documented layout of the block (VS_VERSIONINFO, then StringFileInfo, then its
// first StringTable), and its values are still asked of VerQueryValueW.
//
// Usage: verquery.exe FILE...   (Windows paths; Z:\... for a Unix path under Wine)
// Each line: {"path":..., "table":"040904b0"|null, "table_from":"translation"|
// "first_table"|null, "error":null|N, "CompanyName":...|null, ...}; a value is null
// where VerQueryValueW fails, "" where it succeeds with no characters.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const wchar_t* const kNames[] = {
    L"CompanyName",      L"FileDescription", L"ProductName",    L"ProductVersion",
    L"OriginalFilename", L"InternalName",    L"LegalCopyright",
};

// Output is gathered per line and written as bytes, so that no C runtime turns
// "\n" into "\r\n" or recodes the UTF-8.
struct Line {
  char* bytes;
  size_t size, capacity;
};

static void Put(struct Line* line, const char* bytes, size_t size) {
  if (line->size + size > line->capacity) {
    size_t capacity = line->capacity ? line->capacity * 2 : 1024;
    while (capacity < line->size + size) capacity *= 2;
    line->bytes = realloc(line->bytes, capacity);
    if (!line->bytes) ExitProcess(3);
    line->capacity = capacity;
  }
  memcpy(line->bytes + line->size, bytes, size);
  line->size += size;
}

static void PutText(struct Line* line, const char* text) { Put(line, text, strlen(text)); }

static void PutCodePoint(struct Line* line, unsigned c) {
  char out[4];
  size_t n;
  if (c < 0x80) {
    out[0] = (char)c;
    n = 1;
  } else if (c < 0x800) {
    out[0] = (char)(0xC0 | c >> 6);
    out[1] = (char)(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    out[0] = (char)(0xE0 | c >> 12);
    out[1] = (char)(0x80 | (c >> 6 & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    n = 3;
  } else {
    out[0] = (char)(0xF0 | c >> 18);
    out[1] = (char)(0x80 | (c >> 12 & 0x3F));
    out[2] = (char)(0x80 | (c >> 6 & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    n = 4;
  }
  Put(line, out, n);
}

// A JSON string of `count` UTF-16 units; a lone surrogate becomes U+FFFD, as
// UTF-8 cannot carry it.
static void PutString(struct Line* line, const wchar_t* text, size_t count) {
  PutText(line, "\"");
  for (size_t i = 0; i < count; ++i) {
    unsigned c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c == '"' || c == '\\') {
      char escaped[2] = {'\\', (char)c};
      Put(line, escaped, 2);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      PutText(line, escaped);
    } else {
      PutCodePoint(line, c);
    }
  }
  PutText(line, "\"");
}

static void PutKey(struct Line* line, const char* key) {
  PutText(line, ",\"");
  PutText(line, key);
  PutText(line, "\":");
}

static WORD WordAt(const BYTE* at) {
  WORD value;
  memcpy(&value, at, sizeof value);
  return value;
}

// Where the block at `block` keeps its value: after wLength, wValueLength, wType
// and a zero-ended UTF-16 key, on the next 32-bit boundary. `end` bounds the key.
static const BYTE* ValueOf(const BYTE* block, const BYTE* end) {
  const BYTE* at = block + 6;
  while (at + 2 <= end && WordAt(at)) at += 2;
  return block + ((at + 2 - block + 3) & ~(size_t)3);
}

// The key of the first StringTable in the block, read by the documented layout
// (VS_VERSIONINFO's children start after its fixed block, on a 32-bit boundary;
// StringFileInfo has no value, so its first child follows its key).
static int FirstTableKey(const BYTE* info, DWORD size, wchar_t key[9]) {
  if (size < 6) return 0;
  const BYTE* end = info + (WordAt(info) < size ? WordAt(info) : size);
  const BYTE* fixed = ValueOf(info, end);
  const BYTE* at = info + ((fixed + WordAt(info + 2) - info + 3) & ~(size_t)3);
  static const wchar_t kStringFileInfo[] = L"StringFileInfo";
  while (at + 6 <= end) {
    const WORD length = WordAt(at);
    if (length < 6 || at + length > end) return 0;
    const BYTE* child_end = at + length;
    if (child_end - at >= 6 + (ptrdiff_t)sizeof kStringFileInfo &&
        memcmp(at + 6, kStringFileInfo, sizeof kStringFileInfo) == 0) {
      const BYTE* table = ValueOf(at, child_end);
      if (table + 6 + 16 > child_end || WordAt(table) < 6 + 16) return 0;
      memcpy(key, table + 6, 16);
      key[8] = 0;
      return 1;
    }
    at += (length + 3) & ~3u;
  }
  return 0;
}

static void Describe(const wchar_t* path, struct Line* line) {
  PutText(line, "{\"path\":");
  PutString(line, path, wcslen(path));
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  BYTE* info = size ? malloc(size) : NULL;
  if (!size || !info || !GetFileVersionInfoW(path, 0, size, info)) {
    char error[32];
    snprintf(error, sizeof error, "%lu", (unsigned long)GetLastError());
    PutText(line, ",\"table\":null,\"table_from\":null");
    PutKey(line, "error");
    PutText(line, error);
    for (size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i) {
      char name[32];
      snprintf(name, sizeof name, "%ls", kNames[i]);
      PutKey(line, name);
      PutText(line, "null");
    }
    PutText(line, "}\n");
    free(info);
    return;
  }

  wchar_t table[9] = {0};
  const char* from = NULL;
  WORD* translation = NULL;
  UINT translation_bytes = 0;
  if (VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &translation_bytes) &&
      translation_bytes >= 4) {
    swprintf(table, 9, L"%04x%04x", translation[0], translation[1]);
    from = "translation";
  } else if (FirstTableKey(info, size, table)) {
    from = "first_table";
  }
  PutKey(line, "table");
  if (from) {
    PutString(line, table, wcslen(table));
  } else {
    PutText(line, "null");
  }
  PutKey(line, "table_from");
  if (from) {
    PutText(line, "\"");
    PutText(line, from);
    PutText(line, "\"");
  } else {
    PutText(line, "null");
  }
  PutKey(line, "error");
  PutText(line, "null");

  for (size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%ls", kNames[i]);
    PutKey(line, name);
    wchar_t query[64];
    swprintf(query, 64, L"\\StringFileInfo\\%ls\\%ls", table, kNames[i]);
    wchar_t* value = NULL;
    UINT chars = 0;
    if (!from || !VerQueryValueW(info, query, (void**)&value, &chars) || !value) {
      PutText(line, "null");
      continue;
    }
    // Callers take the value as a zero-ended string; it ends at the copy's end
    // at the latest.
    const wchar_t* limit = (const wchar_t*)(info + size);
    size_t count = 0;
    while (chars && value + count < limit && value[count]) ++count;
    PutString(line, value, count);
  }
  PutText(line, "}\n");
  free(info);
}

int wmain(int argc, wchar_t** argv) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 1; i < argc; ++i) {
    struct Line line = {0};
    Describe(argv[i], &line);
    DWORD written = 0;
    if (!WriteFile(out, line.bytes, (DWORD)line.size, &written, NULL) || written != line.size) return 2;
    free(line.bytes);
  }
  return 0;
}
