#pragma once
// The skin suites run their windows on the offscreen host, owned by the test
// thread, with HOME in a fresh folder so no real debug settings are read.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/window/offscreen_host.h"
#include "tests/support/test_support.h"

class OffscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = std::make_unique<platform::OffscreenHost>(1280, 1024);
    host_ = host.get();
    platform::SetWindowHost(std::move(host));
  }
  void TearDown() override { platform::SetWindowHost(nullptr); }

  // The first visible skinned window, waited for at most 30 s.
  platform::Window* WaitForBox() {
    return host_->WaitForWindow(
        [](platform::Window* w) { return w->kind() == platform::WindowKind::kSkinned && w->IsVisible(); }, 30000);
  }

  qmtest::TempDir home_;
  qmtest::ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  qmtest::ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", nullptr};
  platform::OffscreenHost* host_ = nullptr;
};

// Runs `act` on a helper thread while the test thread runs `modal` (which
// blocks in a nested loop until the helper ends it).
template <typename Modal, typename Act>
auto RunWithHelper(Modal modal, Act act) {
  std::thread helper(act);
  auto result = modal();
  helper.join();
  return result;
}
