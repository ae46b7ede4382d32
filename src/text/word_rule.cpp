/*
 * Hands split_words the generated lookup tables for the chosen rule, as pointers to the arrays
 * rather than copies.
 */
#include "text/word_rule.h"

#include "word_tables.h"  // generated at build time by make_word_tables.py

namespace vantrel::detail {

const RuleTables& tables_of(WordRule rule) {
  using namespace word_tables;
  // Static because callers keep the returned reference; the arrays must follow RuleTables' field
  // order.
  static constexpr RuleTables unicode{unicode_stage1, unicode_stage2, unicode_record_begin, unicode_items,
                                      unicode_ascii};
  static constexpr RuleTables ascii{ascii_stage1, ascii_stage2, ascii_record_begin, ascii_items, ascii_ascii};
  return rule == WordRule::unicode ? unicode : ascii;
}

}  // namespace vantrel::detail
