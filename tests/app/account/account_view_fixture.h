#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <string>

#include "account/account_test_support.h"
#include "app/account/auth_manager.h"
#include "auth_peer.h"
#include "fake_browser.h"

namespace vantorel::app::testing {

// The real account manager against the backend's stand-in, its reports kept.
struct Account {
  explicit Account(AuthManager::Services services = {}) {
    services.storage = std::make_shared<backend::MemoryAuthStorage>();
    services.crashReporter = reports;
    services.processingAPIBaseURL = peer.url() + "/api/";
    manager = std::make_unique<AuthManager>(QString::fromStdString(peer.url()),
                                            QString::fromStdString(peer.publishableKey()), services);
  }
  void settle() { ASSERT_TRUE(waitFor([&] { return manager->pendingOperations() == 0; })); }
  void signIn(const std::string& email, const std::string& password) {
    peer.addUser(email, password);
    signInAgain(email, password);
  }
  void signInAgain(const std::string& email, const std::string& password) {
    manager->signIn(QString::fromStdString(email), QString::fromStdString(password));
    settle();
    ASSERT_TRUE(manager->isSignedIn());
  }
  // Signed in by a password-reset link, as the mailed link does it.
  void signInByRecoveryLink(const std::string& email, const std::string& password) {
    peer.addUser(email, password);
    manager->restoreSession();
    settle();
    manager->sendPasswordReset(QString::fromStdString(email));
    settle();
    const auto visit = vantorel::testing::followInBrowser(*peer.lastMail(email));
    manager->handleOpenURL(QString::fromStdString(visit.finalURL));
    settle();
    ASSERT_TRUE(waitFor([&] { return manager->passwordRecoveryActive(); }));
    manager->setInfoMessage(std::nullopt);
  }

  vantorel::testing::AuthPeer peer;
  std::shared_ptr<CapturingCrashReporting> reports = std::make_shared<CapturingCrashReporting>();
  std::unique_ptr<AuthManager> manager;
};

}  // namespace vantorel::app::testing
