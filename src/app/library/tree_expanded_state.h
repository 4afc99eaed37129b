#pragma once

#include <QObject>
#include <QString>

#include <set>
#include <string>

namespace vantorel::app {

// The ids of the tree page's open folders. Each page owns a new one, so every folder starts
// closed; it is never reset while it lives. GUI thread only.
class TreeExpandedState final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const std::set<std::string>& expanded() const { return expanded_; }
  bool contains(const std::string& id) const { return expanded_.contains(id); }
  // Opens a closed folder or closes an open one: one change, one notification.
  void toggle(const std::string& id);

 signals:
  void expandedChanged();

 private:
  std::set<std::string> expanded_;
};

}  // namespace vantorel::app
