#include "model/BM11.h"

namespace vantrel {

template class SaturationK<BM11Weight>;

}  // namespace vantrel
