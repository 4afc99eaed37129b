/*
 * Connects the main window's abstract account, sharing and proxy interfaces to the application's
 * services. The account and sharing adapters hold references to services they do not own, so those
 * must outlive them. The proxy adapter owns its folder access and does the rest through two
 * functions given at construction.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/mainwindow/main_window_ports.h"

namespace vantorel::app {

// Declarations are enough, because the classes below hold these types only by reference.
class AppState;
class AuthManager;
class CollectionsService;
class MacSyncKeyManager;

// The window's account over the application's account manager and catalog key.
class AuthAccountAdapter final : public MainWindowAccount {
  Q_OBJECT

 public:
  AuthAccountAdapter(AuthManager& auth, MacSyncKeyManager& keys, QObject* parent = nullptr);
  bool isSignedIn() const override;
  std::optional<QString> userId() const override;
  bool hasKey() const override;
  std::shared_ptr<catalogkit::APIClient> apiClient() const override;
  HostedBackend hostedBackend() const override;

 private:
  AuthManager& auth_;
  MacSyncKeyManager& keys_;
};

// The sharing marks over the window's collections service.
class CollectionsSharing final : public MainWindowSharing {
 public:
  CollectionsSharing(CollectionsService& service, AuthManager& auth, MacSyncKeyManager& keys, AppState& state,
                     std::filesystem::path previewsRoot);
  bool configure() override;
  void refresh(std::function<void()> done) override;
  void autoAddNewClips(std::function<void(Counts)> done) override;

 private:
  CollectionsService& service_;
  AuthManager& auth_;
  MacSyncKeyManager& keys_;
  AppState& state_;
  std::filesystem::path previewsRoot_;
};

// The proxy worker's folder access and the coordinator's pass, as the application wires them.
class CoordinatorProxy final : public MainWindowProxy {
 public:
  CoordinatorProxy(std::unique_ptr<ProxyFolderAccess> access, std::function<bool()> hasStoredAccount,
                   std::function<void(bool force)> runProxyPass);
  ~CoordinatorProxy() override;
  // The adapter keeps ownership; the pointer is null when it was built without an access object.
  ProxyFolderAccess* folderAccess() override { return access_.get(); }
  // Both functions must be set at construction, since calling an empty std::function throws
  // std::bad_function_call.
  bool hasStoredAccount() const override { return hasStoredAccount_(); }
  void runProxyPass(bool force) override { runProxyPass_(force); }

 private:
  std::unique_ptr<ProxyFolderAccess> access_;
  std::function<bool()> hasStoredAccount_;
  std::function<void(bool)> runProxyPass_;
};

}  // namespace vantorel::app
