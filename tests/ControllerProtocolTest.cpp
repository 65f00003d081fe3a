/*
 * Compares the texts sent to a controller with literals, byte for byte, and checks that each is
 * valid JSON. Bytes matter here because the fixed queries and the authentication have a space
 * after each colon while the other built commands have none, which a comparison of parsed values
 * would miss. A second test covers escaping by itself and by reading an escaped id back.
 */
#include "controller/ControllerProtocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/ControllerLinkSettings.h"

namespace zq {
namespace {

TEST(ControllerProtocol, TextsByteForByte) {
  ControllerLinkSettings settings;
  // The quote here and the backslash in the password show that both are escaped on their way into
  // the authentication text.
  settings.username = "user\"name";
  settings.password = "pa\\ss";
  settings.ip = "10.1.2.3";
  settings.deviceid = "123456";
  struct {
    const char* name;
    std::string text;
    // The link status travels as a quoted text, the volume as a bare number, and a volume of -5
    // goes out as it is, without clamping.
    const char* expected;
  } cases[] = {
      {"pre-plan mark query", protocol::kQueryGetPrePlanUsingMark,
       "{\"ZentriqMsg\": \"ZentriqMsg_GetPrePlanUsingMark\",\"identificationID\": \"10\",\"params\": {}}"},
      {"global state query", protocol::kQueryGetGlobalState,
       "{\"ZentriqMsg\": \"ZentriqMsg_GetGlobalState\",\"identificationID\": \"10\",\"params\": {}}"},
      {"mute query", protocol::kQueryMute, "{\"ZentriqMsg\": \"ZentriqMsg_Mute\",\"identificationID\": \"10\",\"params\": {}}"},
      {"all monitors query", protocol::kQueryGetAllMonitor,
       "{\"ZentriqMsg\": \"ZentriqMsg_GetAllMonitor\",\"identificationID\": \"10\",\"params\": {}}"},
      {"volume query", protocol::kQueryVolume,
       "{\"ZentriqMsg\": \"ZentriqMsg_Volume\",\"identificationID\": \"10\",\"params\": {}}"},
      {"black screen query", protocol::kQueryGetBlackScreen,
       "{\"ZentriqMsg\": \"ZentriqMsg_GetBlackScreen\",\"identificationID\": \"10\",\"params\": {}}"},
      {"media libraries query", protocol::kQueryGetMediaLibs,
       "{\"ZentriqMsg\": \"ZentriqMsg_GetMediaLibs\",\"identificationID\": \"10\",\"params\": {}}"},
      {"volume 100", protocol::VolumeCommand(100),
       "{\"ZentriqMsg\":\"ZentriqMsg_Volume\",\"identificationID\":\"10\",\"params\":{\"volume\":100}}"},
      {"volume negative", protocol::VolumeCommand(-5),
       "{\"ZentriqMsg\":\"ZentriqMsg_Volume\",\"identificationID\":\"10\",\"params\":{\"volume\":-5}}"},
      {"link status -1", protocol::LinkStatusMessage(-1),
       "{\"ZentriqMsg\":\"linkstatus\",\"identificationID\":\"10\",\"params\":{\"nLinkStatus\":\"-1\"}}"},
      {"link status 0", protocol::LinkStatusMessage(0),
       "{\"ZentriqMsg\":\"linkstatus\",\"identificationID\":\"10\",\"params\":{\"nLinkStatus\":\"0\"}}"},
      {"authentication", protocol::AuthenticationMessage(settings),
       "{\"ZentriqMsg\": \"ZentriqMsg_Authentication\",\"identificationID\": \"10\",\"params\": {\"username\": "
       "\"user\\\"name\",\"password\": \"pa\\\\ss\",\"ip\": \"10.1.2.3\",\"deviceid\": \"123456\",\"seize\": "
       "true,\"bUseRtmpPushStream\": true}}"},
      {"plan with quote", protocol::PlayPrePlanCommand("a\"b"),
       "{\"ZentriqMsg\":\"ZentriqMsg_PlayPrePlan\",\"identificationID\":\"10\",\"params\":{\"id\":\"a\\\"b\",\"onlySetReal\":true}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.name;
    // Checked apart from the literal, so a mistake made both in the code and in the expected text
    // still shows.
    EXPECT_TRUE(nlohmann::json::accept(c.text)) << c.name;
  }
}

TEST(ControllerProtocol, EscapingKeepsEveryOtherByte) {
  EXPECT_EQ(protocol::EscapeJsonString("q\" b\\ n\n t\t c\x01 中 \x7f"), "q\\\" b\\\\ n\\n t\\t c\\u0001 中 \x7f");
  // The length of 5 counts x, the control byte, y, the quote and z; parsing the command has to
  // give back exactly these bytes.
  std::string text = protocol::PlayPrePlanCommand(std::string("x\x1fy\"z", 5));
  EXPECT_EQ(nlohmann::json::parse(text)["params"]["id"], std::string("x\x1fy\"z", 5));
}

}  // namespace
}  // namespace zq
