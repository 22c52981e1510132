// The Ratcliff/Obershelp matcher: find the longest equal run, then recurse on the ranges
// before and after it. The longest run is found row by row over the older sequence,
// keeping only the run lengths that end at the positions of the current element in the
// newer sequence, so the work follows the number of equal pairs, not the product of the
// lengths. The ranges still to search sit on an explicit stack: a long text of small
// changes must not recurse as deep as it has blocks.

#include "pages/sequence_matcher.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace quorvia::pages {

namespace {

// Below this length of the newer sequence the popularity rule stays off.
constexpr std::size_t POPULARITY_MIN_LENGTH = 200;

}  // namespace

SequenceMatcher::SequenceMatcher(std::u32string_view older, std::u32string_view newer, bool popularity)
    : older_(older), newer_(newer) {
  std::map<char32_t, std::vector<std::size_t>> positions;
  for (std::size_t j = 0; j < newer_.size(); ++j) positions[newer_[j]].push_back(j);
  if (popularity && newer_.size() >= POPULARITY_MIN_LENGTH) {
    const std::size_t most = newer_.size() / 100 + 1;
    std::erase_if(positions, [most](const auto& entry) { return entry.second.size() > most; });
  }
  positions_.reserve(positions.size());
  for (auto& [element, at] : positions) positions_.emplace_back(element, std::move(at));
  run_prev_.assign(newer_.size() + 1, 0);
  run_next_.assign(newer_.size() + 1, 0);
}

const std::vector<std::size_t>* SequenceMatcher::positions_of(char32_t element) const {
  const auto it = std::lower_bound(positions_.begin(), positions_.end(), element,
                                   [](const auto& entry, char32_t value) { return entry.first < value; });
  if (it == positions_.end() || it->first != element) return nullptr;
  return &it->second;
}

MatchingBlock SequenceMatcher::longest_match(std::size_t older_lo, std::size_t older_hi, std::size_t newer_lo,
                                             std::size_t newer_hi) {
  std::size_t best_i = older_lo, best_j = newer_lo, best_size = 0;
  // run_prev_[j + 1]: length of the equal run ending at (i - 1, j); only touched entries are non-zero.
  for (std::size_t i = older_lo; i < older_hi; ++i) {
    touched_next_.clear();
    if (const auto* at = positions_of(older_[i])) {
      for (auto it = std::lower_bound(at->begin(), at->end(), newer_lo); it != at->end() && *it < newer_hi; ++it) {
        const std::size_t j = *it;
        const std::size_t k = run_prev_[j] + 1;
        run_next_[j + 1] = k;
        touched_next_.push_back(j + 1);
        if (k > best_size) {
          best_i = i + 1 - k;
          best_j = j + 1 - k;
          best_size = k;
        }
      }
    }
    for (std::size_t index : touched_prev_) run_prev_[index] = 0;
    std::swap(run_prev_, run_next_);
    std::swap(touched_prev_, touched_next_);
  }
  for (std::size_t index : touched_prev_) run_prev_[index] = 0;
  touched_prev_.clear();

  // Popular elements never start a run, but an equal run may still reach across them,
  // also from the very start of the ranges when no run was found at all.
  while (best_i > older_lo && best_j > newer_lo && older_[best_i - 1] == newer_[best_j - 1]) {
    --best_i;
    --best_j;
    ++best_size;
  }
  while (best_i + best_size < older_hi && best_j + best_size < newer_hi &&
         older_[best_i + best_size] == newer_[best_j + best_size])
    ++best_size;
  return {best_i, best_j, best_size};
}

const std::vector<MatchingBlock>& SequenceMatcher::matching_blocks() {
  if (blocks_ready_) return blocks_;
  std::vector<MatchingBlock> found;
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> ranges = {
      {0, older_.size(), 0, newer_.size()}};
  while (!ranges.empty()) {
    const auto [alo, ahi, blo, bhi] = ranges.back();
    ranges.pop_back();
    const MatchingBlock block = longest_match(alo, ahi, blo, bhi);
    if (block.size == 0) continue;
    found.push_back(block);
    if (alo < block.older && blo < block.newer) ranges.emplace_back(alo, block.older, blo, block.newer);
    if (block.older + block.size < ahi && block.newer + block.size < bhi)
      ranges.emplace_back(block.older + block.size, ahi, block.newer + block.size, bhi);
  }
  std::sort(found.begin(), found.end(), [](const MatchingBlock& x, const MatchingBlock& y) {
    return std::tie(x.older, x.newer, x.size) < std::tie(y.older, y.newer, y.size);
  });
  blocks_.clear();
  for (const auto& block : found) {
    if (!blocks_.empty()) {
      MatchingBlock& last = blocks_.back();
      if (last.older + last.size == block.older && last.newer + last.size == block.newer) {
        last.size += block.size;
        continue;
      }
    }
    blocks_.push_back(block);
  }
  blocks_.push_back({older_.size(), newer_.size(), 0});
  blocks_ready_ = true;
  return blocks_;
}

std::vector<EditOperation> SequenceMatcher::operations() {
  using Kind = EditOperation::Kind;
  std::vector<EditOperation> result;
  std::size_t i = 0, j = 0;
  for (const auto& block : matching_blocks()) {
    if (i < block.older && j < block.newer)
      result.push_back({Kind::Replace, i, block.older, j, block.newer});
    else if (i < block.older)
      result.push_back({Kind::Delete, i, block.older, j, block.newer});
    else if (j < block.newer)
      result.push_back({Kind::Insert, i, block.older, j, block.newer});
    i = block.older + block.size;
    j = block.newer + block.size;
    if (block.size > 0) result.push_back({Kind::Equal, block.older, i, block.newer, j});
  }
  return result;
}

double SequenceMatcher::ratio() {
  const std::size_t total = older_.size() + newer_.size();
  if (total == 0) return 1.0;
  std::size_t matched = 0;
  for (const auto& block : matching_blocks()) matched += block.size;
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double character_similarity(std::u32string_view older, std::u32string_view newer) {
  return SequenceMatcher(older, newer, true).ratio();
}

}  // namespace quorvia::pages
