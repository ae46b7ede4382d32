#pragma once
// One query resolved against an index: the column and idf of each known
// token, in query order (a repeated token appears as often as it is repeated).

#include <vector>

#include "index/weight_columns.h"

namespace vantrel {

struct PlannedTerm {
  const Column* column;
  double idf;
};

using QueryPlan = std::vector<PlannedTerm>;

}  // namespace vantrel
