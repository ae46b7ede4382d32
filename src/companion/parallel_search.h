#pragma once
// get_topk on several threads: the same answer, bit for bit.

#include <cstdint>
#include <functional>

#include "index/token_batch.h"
#include "model/Base.h"

namespace vantrel {

// Plans the queries on `threads` threads holding the model's guard shared,
// or, where some query would insert an idf entry, in order as get_topk
// does while holding it as its writer; then ranks them on `threads` threads
// holding it shared. Blocks until the guard is free: call it without the
// interpreter lock. The calling thread asks `interrupted` every so often
// while the threads run; once it answers yes, they stop, and this throws
// Interrupted. The threads end before it returns.
Base::TopN search_in_parallel(Base& model, const TokenBatch& queries, std::uint32_t n, std::int64_t threads,
                              const std::function<bool()>& interrupted);

}  // namespace vantrel
