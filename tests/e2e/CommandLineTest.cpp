// A command line the plugin rejects: it exits with code 1 and connects to
// neither the host nor the controller.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

TEST(BadCommandLine, ExitsWithOneAndConnectsToNothing) {
  const std::vector<std::string> command = PluginCommand();
  ASSERT_FALSE(command.empty()) << "ZQ_PLUGIN_CMD is not set";
  StandInServer controller(kControllerPort);
  ASSERT_TRUE(controller.Listening()) << "port 1702 is taken by another process";
  StandInServer host;
  ASSERT_TRUE(host.Listening());
  const std::string port = std::to_string(host.Port());

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Seven arguments plus the program's own name make the eight entries of the first case: "-info"
  // comes without its value. The other cases have full length and one bad value each.
  const Case cases[] = {
      {"eight entries", {"-port", port, "-pluginUUID", kPluginUuid, "-registerEvent", kRegisterEvent, "-info"}},
      {"port of letters",
       {"-port", "abc", "-pluginUUID", kPluginUuid, "-registerEvent", kRegisterEvent, "-info", kInfo}},
      {"empty plugin UUID", {"-port", port, "-pluginUUID", "", "-registerEvent", kRegisterEvent, "-info", kInfo}},
  };
  // All at once: under wine each start takes seconds.
  std::vector<std::unique_ptr<PluginProcess>> processes;
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    processes.push_back(std::make_unique<PluginProcess>());
    // The size is read after the push, so the output names run from bad-1 to bad-3 and the
    // processes do not share files.
    outputs.push_back(OutputBase(std::string("bad-") + std::to_string(processes.size())));
    ASSERT_TRUE(processes.back()->Start(PluginOptions(command, c.args, outputs.back())))
        << c.name << ": " << processes.back()->Error();
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    std::optional<int> code = processes[i]->Wait(kStartWait);
    ASSERT_TRUE(code.has_value()) << cases[i].name << ": still running";
    EXPECT_EQ(*code, 1) << cases[i].name << "\nplugin stderr:\n" << FileTail(outputs[i] + ".stderr");
  }
  // Every process has exited by now, so no connection can still be on its way.
  EXPECT_EQ(host.ConnectionsOpened(), 0);
  EXPECT_EQ(controller.ConnectionsOpened(), 0);
  for (const std::string& output : outputs) RemoveOutputsUnlessFailed(output);
}

}  // namespace
}  // namespace zq::e2e
