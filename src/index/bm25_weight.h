#pragma once
// The BM25 weight, shared by BM25, BM25Plus and BM25T's per-term rule, each
// evaluated in this order so that their results agree bit for bit.

namespace vantrel {

// Length normaliser of a document of length d: (d * b) / avgdl + (1 - b).
inline double length_norm(double d, double avgdl, double b) { return (d * b) / avgdl + (1 - b); }

// Saturated weight of presence x (1.0 or 0.0): (x * (k + 1)) / (norm * k + x).
inline double bm25_weight(double x, double norm, double k) { return (x * (k + 1)) / (norm * k + x); }

}  // namespace vantrel
