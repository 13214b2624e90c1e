// Heap-size estimates of units, from capacities, in one pass without allocating.
#include "zorva/model/estimate.hpp"

namespace zorva {
namespace {

// Accumulates terms with saturation.
class Sum {
 public:
  // Once the total reaches the maximum it stays there, so a huge estimate can't wrap round to a
  // small one.
  void add(std::uint64_t v) noexcept { total_ = saturating_add(total_, v); }
  // Counts capacity, not size: a string that was shortened still holds its larger buffer.
  void cap(const std::string& s) noexcept { add(s.capacity()); }
  void cap(const OptString& s) noexcept {
    if (s) add(s->capacity());
  }
  template <class T>
  void slots(const std::vector<T>& list, std::uint64_t charge) noexcept {
    // Unused slots count too: a vector with 5 elements and capacity 8 adds 8 times the charge.
    // Callers then walk the 5 elements to add the strings they own.
    add(saturating_mul(list.capacity(), charge));
  }
  std::uint64_t total() const noexcept { return total_; }

 private:
  std::uint64_t total_ = 0;
};

void pairs(Sum& s, const ExtensionMap& map) noexcept {
  s.slots(map.entries, kPairCharge);
  for (const auto& [k, v] : map.entries) {
    s.cap(k);
    s.cap(v);
  }
}

void parts(Sum& s, const PartList& list) noexcept {
  s.slots(list, kPartCharge);
  for (const SegmentPart& part : list) {
    // Whatever is not a TextPart is taken to be a CodePart. For another alternative std::get would
    // throw, and inside a noexcept function that ends the program, so a new kind of part needs its
    // own branch here.
    if (const auto* text = std::get_if<TextPart>(&part))
      s.cap(text->value);
    else
      s.cap(std::get<CodePart>(part).ref);
  }
}

// The slot charge is added once per slot of the entry list; the loop adds just the storage reached
// through each entry. A new string or list member of an entry has to be added here, or the
// estimate silently misses it.
void tagmap(Sum& s, const TagMap& map) noexcept {
  s.slots(map.entries, kTagEntryCharge);
  for (const auto& [key, tie] : map.entries) {
    s.cap(key);
    s.cap(tie.id);
    pairs(s, tie.attributes);
    s.cap(tie.attribute_data);
    s.cap(tie.pair_id);
    s.cap(tie.original_name);
    s.cap(tie.original_text);
  }
}

void plural(Sum& s, const std::optional<Plural>& p) noexcept {
  // An absent plural adds nothing here; the same holds for an absent context below.
  if (!p) return;
  s.cap(p->variant);
  pairs(s, p->extensions);
}

void meta(Sum& s, const Meta& m) noexcept {
  s.cap(m.last_used);
  s.cap(m.first_used);
  s.cap(m.created);
  s.cap(m.updated);
  pairs(s, m.extensions);
}

void context(Sum& s, const std::optional<AdjacentContext>& a) noexcept {
  if (!a) return;
  pairs(s, a->extensions);
  s.cap(a->unit_id);
  s.cap(a->source);
  s.cap(a->target);
}

}  // namespace

// Works on its own Sum and returns a total that may already be saturated. Callers feed it back
// through add, which keeps it at the maximum.
std::uint64_t estimate_comments_heap_bytes(const std::vector<Comment>& comments) noexcept {
  Sum s;
  s.slots(comments, kCommentCharge);
  for (const Comment& c : comments) {
    s.cap(c.context);
    s.cap(c.timestamp);
    s.cap(c.context_key);
    pairs(s, c.extensions);
    if (c.origin) {
      pairs(s, c.origin->extensions);
      s.cap(c.origin->system);
      s.cap(c.origin->project);
      s.cap(c.origin->creator_id);
    }
  }
  return s.total();
}

std::uint64_t estimate_tags_heap_bytes(const Tags& tags) noexcept {
  Sum s;
  tagmap(s, tags.source_tag_map);
  tagmap(s, tags.target_tag_map);
  parts(s, tags.source_parts);
  parts(s, tags.target_parts);
  return s.total();
}

// Absent tags cost 0, so callers can pass the optional member directly.
std::uint64_t estimate_tags_heap_bytes(const std::optional<Tags>& tags) noexcept {
  return tags ? estimate_tags_heap_bytes(*tags) : 0;
}

std::uint64_t estimate_target_tags_heap_bytes(const TargetTags& tags) noexcept {
  Sum s;
  tagmap(s, tags.tag_map);
  parts(s, tags.parts);
  return s.total();
}

std::uint64_t estimate_target_tags_heap_bytes(const std::optional<TargetTags>& tags) noexcept {
  return tags ? estimate_target_tags_heap_bytes(*tags) : 0;
}

std::uint64_t estimate_target_heap_bytes(const TargetData& target) noexcept {
  Sum s;
  s.cap(target.text);
  s.add(estimate_target_tags_heap_bytes(target.tags));
  plural(s, target.plural);
  meta(s, target.meta);
  s.add(estimate_comments_heap_bytes(target.comments));
  pairs(s, target.extensions);
  return s.total();
}

// Covers what the unit owns, not the unit object itself; estimate_entry_charge adds a fixed charge
// for the record.
std::uint64_t estimate_unit_heap_bytes(const Data& unit) noexcept {
  Sum s;
  s.cap(unit.source);
  s.cap(unit.target);
  // The charge is per slot of the target list, while the loop adds each locale string and the
  // storage owned by its target. Keeping the two apart avoids counting a target's nested strings
  // twice.
  s.slots(unit.targets, kTargetEntryCharge);
  for (const auto& [locale, target] : unit.targets) {
    s.cap(locale);
    s.add(estimate_target_heap_bytes(target));
  }
  plural(s, unit.plural);
  s.add(estimate_tags_heap_bytes(unit.tags));
  meta(s, unit.meta);
  s.add(estimate_comments_heap_bytes(unit.comments));
  context(s, unit.previous_context);
  context(s, unit.next_context);
  pairs(s, unit.extensions);
  return s.total();
}

// For an id of capacity 20 and a unit estimated at 1000 bytes, the result is 1020 plus
// kUnitRecordCharge. Both additions saturate.
std::uint64_t estimate_entry_charge(const std::string& unit_id, const Data& unit) noexcept {
  std::uint64_t total = unit_id.capacity();
  total = saturating_add(total, estimate_unit_heap_bytes(unit));
  return saturating_add(total, kUnitRecordCharge);
}

}  // namespace zorva
