/*
 * Flips one folder id between open and closed, then notifies listeners.
 */
#include "app/library/tree_expanded_state.h"

namespace vantorel::app {

void TreeExpandedState::toggle(const std::string& id) {
  if (!expanded_.erase(id)) expanded_.insert(id);
  emit expandedChanged();
}

}  // namespace vantorel::app
