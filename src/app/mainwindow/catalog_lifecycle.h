#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::app {

// A maintenance action refused because work on the catalog is under way; what() is the sentence
// a person reads, `cause` names the holder that was busy.
class CatalogBusyError : public std::runtime_error {
 public:
  CatalogBusyError(const std::string& message, std::string cause)
      : std::runtime_error(message), cause(std::move(cause)) {}
  ~CatalogBusyError() override;
  std::string cause;
};

// Everything in the process that keeps the catalog database open, or works on it for a while,
// registered by name, so that deleting the database never leaves a connection writing into an
// unlinked file. A holder says whether it is busy (a run, a sync pass, a director turn, a proxy
// pass, an export), closes its connections when asked and opens them again afterwards, lazily
// or at once, as suits it. GUI thread only; the hooks run there.
class CatalogLifecycle {
 public:
  struct Holder {
    std::string name;
    std::function<bool()> isBusy;   // none: never busy
    std::function<void()> close;    // none: holds no connection between its busy spells
    std::function<void()> reopen;   // none: opens on its next use
  };

  // Keeps a holder registered while it lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();
    void reset();

   private:
    friend class CatalogLifecycle;
    struct Link;
    explicit Registration(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    std::shared_ptr<Link> link_;
  };

  CatalogLifecycle();
  ~CatalogLifecycle();
  CatalogLifecycle(const CatalogLifecycle&) = delete;
  CatalogLifecycle& operator=(const CatalogLifecycle&) = delete;

  [[nodiscard]] Registration add(Holder holder);

  // The first busy holder's name, in registration order.
  std::optional<std::string> busyHolder() const;
  // Every holder closes, in registration order. Until reopenAll, isClosed is true: a holder
  // must not open the database meanwhile.
  void closeAll();
  // Every holder that closed is asked to reopen, in registration order.
  void reopenAll();
  bool isClosed() const { return closed_; }
  std::size_t holderCount() const;

 private:
  struct Entries;
  std::shared_ptr<Entries> entries_;
  bool closed_ = false;
};

}  // namespace vantorel::app
