// A sequence matcher of the Ratcliff/Obershelp kind over two sequences of code units
// (characters, or paragraphs interned to numbers): the matching blocks, the edit
// operations between them and the similarity ratio. It has no junk elements; the
// popularity rule for long newer sequences is a switch. Paragraph splitting and how
// the results are shown belong to the document comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::pages {

struct MatchingBlock {
  std::size_t older = 0;  // start in the older sequence
  std::size_t newer = 0;  // start in the newer sequence
  std::size_t size = 0;
  bool operator==(const MatchingBlock&) const = default;
};

struct EditOperation {
  enum class Kind { Equal, Replace, Delete, Insert };
  Kind kind = Kind::Equal;
  std::size_t older_begin = 0, older_end = 0;
  std::size_t newer_begin = 0, newer_end = 0;
  bool operator==(const EditOperation&) const = default;
};

class SequenceMatcher {
 public:
  // With `popularity`, once the newer sequence has 200 elements or more, an element that
  // occurs in it more than (length / 100) + 1 times cannot start a block by itself; a
  // block that starts elsewhere still runs over it. This keeps very common characters
  // (blanks, "e") from splitting long texts into a dust of one-letter matches.
  SequenceMatcher(std::u32string_view older, std::u32string_view newer, bool popularity);

  // The longest equal run inside the two ranges; of equally long runs the one starting
  // earliest in the older range, then earliest in the newer range. size 0 when none.
  MatchingBlock longest_match(std::size_t older_lo, std::size_t older_hi, std::size_t newer_lo,
                              std::size_t newer_hi);
  // Blocks in order, adjacent blocks merged, followed by the empty block at both ends.
  const std::vector<MatchingBlock>& matching_blocks();
  // The walk from the start: the stretch before each block (Replace, Delete or Insert),
  // then the block itself (Equal).
  std::vector<EditOperation> operations();
  // 2 * matched elements / (both lengths); 1.0 for two empty sequences.
  double ratio();

 private:
  std::u32string older_;
  std::u32string newer_;
  // For every element of the newer sequence that may start a block: its positions, ascending.
  std::vector<std::pair<char32_t, std::vector<std::size_t>>> positions_;
  std::vector<std::size_t> run_prev_, run_next_;  // run length ending at j-1, indexed by j
  std::vector<std::size_t> touched_prev_, touched_next_;
  std::vector<MatchingBlock> blocks_;
  bool blocks_ready_ = false;

  const std::vector<std::size_t>* positions_of(char32_t element) const;
};

// Similarity of two texts as the ratio over their characters with the popularity rule on.
double character_similarity(std::u32string_view older, std::u32string_view newer);

}  // namespace quorvia::pages
