#pragma once

#include <cstdint>

#include "app/library/folder_tree.h"

namespace vantorel::app {

// The "AI Organization" figures of a tree.
struct TreeStats {
  std::int64_t categories = 0;     // distinct titles among the top-level nodes
  std::int64_t subcategories = 0;  // nodes without a clip below the root, top level included
  std::int64_t avgDepth = 0;       // mean depth of the clips, rounded half away from zero

  bool operator==(const TreeStats&) const = default;
};

// A pure function of the tree: a clip directly in a top-level folder has depth 2; an empty
// folder counts as a subcategory and adds no depth; the children of a clip are not visited.
TreeStats computeStats(const FolderNode& root);

// The share of the library a category bar shows: count over max(clips, 1), as a fraction.
double categoryPercentage(std::int64_t count, std::int64_t assetCount);
// The filled fraction of a bar: 0 for 0 or less, 1 above 1.
double categoryBarFraction(double percentage);

}  // namespace vantorel::app
