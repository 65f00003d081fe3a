#pragma once
// MyAction: the demo action "com.tovrik.kitsdk.demo.myaction". It logs what
// it receives and answers a key release with the host's OK mark.

#include "StreamDeckSDK/ESDAction.h"

namespace zq {

class MyAction : public ESDAction {
 public:
  using ESDAction::ESDAction;

  void KeyDown(const json& settings) override;
  void KeyUp(const json& settings) override;
  void SendToPlugin(const json& payload) override;
  void WillAppear(const json& settings) override;
};

}  // namespace zq
