/*
 * Instantiates the shared floor-weight model here for the BM25PlusWeight formula.
 */
#include "model/BM25Plus.h"

namespace vantrel {

template class SaturationWithFloor<BM25PlusWeight>;

}  // namespace vantrel
