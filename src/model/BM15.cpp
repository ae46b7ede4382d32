#include "model/BM15.h"

namespace vantrel {

template class SaturationK<BM15Weight>;

}  // namespace vantrel
