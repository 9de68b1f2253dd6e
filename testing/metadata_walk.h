// Reads everything a metadata tree holds the way every reader might: each
// node in every width and form, its bytes up to the last, each attribute in
// every form, and its children by name, for the damage tests and the fuzzer.
#pragma once

#include <cstdint>

#include "db/metadata_tree.h"

namespace zav_testing {

// Walks node and its children down to max_depth levels below it, visiting
// at most *budget nodes (each visit takes one) and at most 4,096 attributes
// and children of each, so a hostile tree stays bounded.
void WalkMetadataNode(const KMDataNode *node, unsigned max_depth, uint32_t *budget);

}  // namespace zav_testing
