// Fuzzes the i18n JSON leaf reader over in-memory input, discovery on. Every error must be a root
// TypeError at the start or carry " at JSON byte N" with N within the input; no reader error may
// follow a finished walk. A walk that finishes must be a JSON document the JSON library accepts,
// and the reader's leaves must be exactly the string members of its objects outside arrays, in
// document order; every leaf's structural path text must parse back to its key path. The leaves
// also go into a target index (with the reader's unchanged-prefix counts), and every one must be
// found again, walking forward with prefix counts and backward without.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/json/leaf_reader.hpp"
#include "zorva/json/target_index.hpp"
#include "zorva/json/token.hpp"

namespace {

using Leaves = std::vector<std::pair<std::vector<std::string>, std::string>>;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void collect(const boost::json::object& object, std::vector<std::string>& path, Leaves& out) {
  for (const auto& member : object) {
    path.emplace_back(member.key());
    if (member.value().is_string()) {
      const auto& s = member.value().get_string();
      out.emplace_back(path, std::string(s.data(), s.size()));
    } else if (member.value().is_object()) {
      collect(member.value().get_object(), path, out);
    }
    path.pop_back();
  }
}

void check_position(const zorva::JsonError& error, std::size_t size) {
  const std::string& m = error.message;
  const std::string marker = " at JSON byte ";
  const auto at = m.rfind(marker);
  if (at == std::string::npos) finding("no position", m);
  const unsigned long long n = std::strtoull(m.c_str() + at + marker.size(), nullptr, 10);
  if (n > size) finding("position past the input", m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto reader = zorva::JsonLeafReader::open_bytes(input, "/tmp");
  if (!reader.ok()) {
    if (reader.error().kind != zorva::JsonErrorKind::Type ||
        reader.error().message != "Expected JSON object at translation root")
      finding("open", reader.error().message);
    return 0;
  }
  reader->set_discover_roots(true);
  Leaves leaves;
  zorva::JsonTargetIndex index("/tmp");
  zorva::JsonLeaf leaf;
  for (;;) {
    auto next = reader->next_leaf(leaf);
    if (!next.ok()) {
      if (next.error().kind != zorva::JsonErrorKind::Value) finding("kind", next.error().message);
      check_position(next.error(), size);
      return 0;
    }
    if (!next.value()) break;
    if (leaf.path.empty()) finding("empty path", leaf.value);
    const std::string text = zorva::encode_json_string_array(leaf.path);
    boost::system::error_code ec;
    boost::json::value back = boost::json::parse(text, ec);
    if (ec || !back.is_array() || back.get_array().size() != leaf.path.size())
      finding("path text", text);
    for (std::size_t i = 0; i < leaf.path.size(); ++i) {
      const auto& s = back.get_array()[i].get_string();
      if (std::string_view(s.data(), s.size()) != leaf.path[i]) finding("path text", text);
    }
    leaves.emplace_back(leaf.path, leaf.value);
    if (!index.insert(leaf.path, leaf.value, leaf.unchanged).ok()) finding("index insert", text);
  }
  if (reader->roots().size() > zorva::kJsonMaxObjectRoots) finding("roots", "too many");
  auto again = reader->next_leaf(leaf);
  if (!again.ok() || again.value()) finding("finished", "a finished reader answered again");

  std::string_view body = input;
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  boost::json::parse_options options;
  options.max_depth = 1024;
  boost::system::error_code ec;
  boost::json::value tree = boost::json::parse(body, ec, {}, options);
  if (ec) finding("library refuses what the reader accepted", ec.message());
  if (!tree.is_object()) finding("root", "not an object");
  Leaves expected;
  std::vector<std::string> path;
  collect(tree.get_object(), path, expected);
  if (expected != leaves) finding("leaves differ", std::string(body));

  for (std::size_t i = 0; i < leaves.size(); ++i) {
    std::size_t same = 0;
    if (i > 0) {
      const auto& a = leaves[i - 1].first;
      const auto& b = leaves[i].first;
      while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
    }
    auto found = index.lookup(leaves[i].first, same);
    if (!found.ok() || found.value() != leaves[i].second)
      finding("index lookup", std::string(body));
  }
  for (std::size_t i = leaves.size(); i-- > 0;) {
    auto found = index.lookup(leaves[i].first);
    if (!found.ok() || found.value() != leaves[i].second)
      finding("index lookup", std::string(body));
    std::vector<std::string> absent = leaves[i].first;
    absent.back().push_back('\x01');
    bool exists = false;
    for (const auto& other : leaves) exists = exists || other.first == absent;
    found = index.lookup(absent);
    if (!found.ok() || (!exists && found.value()))
      finding("index lookup of an absent path", std::string(body));
  }
  return 0;
}
