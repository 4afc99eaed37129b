/*
 * Reduces a folder tree to three figures with recursive walks, and turns a category's count into
 * the length of its bar. Both walks stop at a node that holds a clip, so whatever lies below it
 * counts for nothing. categoryPercentage can exceed 1; categoryBarFraction caps it for drawing.
 */
#include "app/library/tree_stats.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace vantorel::app {

namespace {

std::int64_t countFolders(const FolderNode& node) {
  if (node.asset) return 0;
  std::int64_t count = 1;
  for (const FolderNode& child : node.children) count += countFolders(child);
  return count;
}

void collectLeafDepths(const FolderNode& node, std::int64_t depth, std::int64_t& sum, std::int64_t& count) {
  if (node.asset) {
    sum += depth;
    ++count;
    return;
  }
  for (const FolderNode& child : node.children) collectLeafDepths(child, depth + 1, sum, count);
}

}  // namespace

TreeStats computeStats(const FolderNode& root) {
  TreeStats stats;
  std::set<std::string> titles;
  // Top-level clips add their titles too, and nodes with equal titles count once.
  for (const FolderNode& child : root.children) titles.insert(child.title);
  stats.categories = static_cast<std::int64_t>(titles.size());
  if (!root.asset) {
    for (const FolderNode& child : root.children) stats.subcategories += countFolders(child);
  }
  std::int64_t sum = 0;
  std::int64_t count = 0;
  // The root is depth 0. Clips at depths 1, 2 and 4 give sum 7 and count 3, so avgDepth is 2;
  // without clips it stays 0.
  collectLeafDepths(root, 0, sum, count);
  // std::round rounds halves away from zero: a mean of 2.5 gives 3.
  if (count > 0) stats.avgDepth = static_cast<std::int64_t>(std::round(static_cast<double>(sum) / static_cast<double>(count)));
  return stats;
}

double categoryPercentage(std::int64_t count, std::int64_t assetCount) {
  // With no clips the divisor is 1, which avoids a division by zero.
  return static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(assetCount, 1));
}

double categoryBarFraction(double percentage) {
  if (!(percentage > 0)) return 0;  // NaN too: nothing to fill
  return std::min(percentage, 1.0);
}

}  // namespace vantorel::app
