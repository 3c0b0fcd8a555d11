// Strict JSON reading on RapidJSON: standard JSON only (no comments, trailing
// commas, NaN or Infinity), valid UTF-8, and nothing after the root value.
#include <cstring>
#include <new>
#include <vector>

#include <rapidjson/document.h>

#include "core/core.h"

struct orvi_json_doc {
  rapidjson::Document d;
};

namespace {
const rapidjson::Value *V(const orvi_json_value *v) {
  return reinterpret_cast<const rapidjson::Value *>(v);
}
const orvi_json_value *W(const rapidjson::Value *v) {
  return reinterpret_cast<const orvi_json_value *>(v);
}
// Iterative parsing keeps deeply nested input off the call stack; trailing
// non-blank text is refused by the parser itself (root not singular).
constexpr unsigned kStrict = rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseIterativeFlag;
// An escaped lone low surrogate ("\udc00") comes out of the parser as the
// bytes ED B0..BF xx, which are not UTF-8.
bool surrogate_in(const char *s, rapidjson::SizeType n) {
  for (rapidjson::SizeType i = 0; i + 1 < n; ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0)
      return true;
  return false;
}

// Whether any string or member name of the document holds a surrogate; the
// walk keeps its own stack, as nesting can be deep.
bool has_surrogate(const rapidjson::Value &root) {
  std::vector<const rapidjson::Value *> todo{&root};
  while (!todo.empty()) {
    const rapidjson::Value *v = todo.back();
    todo.pop_back();
    if (v->IsString()) {
      if (surrogate_in(v->GetString(), v->GetStringLength())) return true;
    } else if (v->IsArray()) {
      for (const auto &e : v->GetArray()) todo.push_back(&e);
    } else if (v->IsObject()) {
      for (const auto &m : v->GetObject()) {
        if (surrogate_in(m.name.GetString(), m.name.GetStringLength())) return true;
        todo.push_back(&m.value);
      }
    }
  }
  return false;
}

}  // namespace

orvi_json_doc *orvi_json_read(const char *text, size_t len) {
  if (!text) return nullptr;
  // Standard JSON text starts with its value, not a byte-order mark.
  if (len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) return nullptr;
  auto *doc = new (std::nothrow) orvi_json_doc;
  if (!doc) return nullptr;
  doc->d.Parse<kStrict>(text, len);
  if (doc->d.HasParseError() || has_surrogate(doc->d)) {
    delete doc;
    return nullptr;
  }
  return doc;
}

void orvi_json_free(orvi_json_doc *doc) { delete doc; }

const orvi_json_value *orvi_json_root(const orvi_json_doc *doc) {
  return doc ? W(&doc->d) : nullptr;
}

orvi_json_type orvi_json_type_of(const orvi_json_value *v) {
  const rapidjson::Value *x = V(v);
  if (!x) return ORVI_JSON_NULL;
  if (x->IsBool()) return ORVI_JSON_BOOL;
  if (x->IsInt64() || x->IsUint64()) return ORVI_JSON_INT;
  if (x->IsNumber()) return ORVI_JSON_REAL;
  if (x->IsString()) return ORVI_JSON_STRING;
  if (x->IsArray()) return ORVI_JSON_ARRAY;
  if (x->IsObject()) return ORVI_JSON_OBJECT;
  return ORVI_JSON_NULL;
}

const orvi_json_value *orvi_json_member(const orvi_json_value *v, const char *name) {
  const rapidjson::Value *x = V(v);
  if (!x || !x->IsObject() || !name) return nullptr;
  auto it = x->FindMember(name);
  return it == x->MemberEnd() ? nullptr : W(&it->value);
}

bool orvi_json_bool(const orvi_json_value *v) { return V(v) && V(v)->IsBool() && V(v)->GetBool(); }

int64_t orvi_json_int(const orvi_json_value *v) {
  const rapidjson::Value *x = V(v);
  if (!x) return 0;
  if (x->IsInt64()) return x->GetInt64();
  if (x->IsUint64()) return static_cast<int64_t>(x->GetUint64());
  return 0;
}

const char *orvi_json_string(const orvi_json_value *v, size_t *len) {
  const rapidjson::Value *x = V(v);
  if (!x || !x->IsString()) return nullptr;
  if (len) *len = x->GetStringLength();
  return x->GetString();
}

size_t orvi_json_array_size(const orvi_json_value *v) {
  const rapidjson::Value *x = V(v);
  return x && x->IsArray() ? x->Size() : 0;
}

const orvi_json_value *orvi_json_array_at(const orvi_json_value *v, size_t i) {
  const rapidjson::Value *x = V(v);
  if (!x || !x->IsArray() || i >= x->Size()) return nullptr;
  return W(&(*x)[static_cast<rapidjson::SizeType>(i)]);
}
