/*
 * Instantiates the shared floor-weight model here for the BM25LWeight formula.
 */
#include "model/BM25L.h"

namespace vantrel {

template class SaturationWithFloor<BM25LWeight>;

}  // namespace vantrel
