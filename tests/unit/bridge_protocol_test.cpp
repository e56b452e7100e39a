/*
 * Fixes the texts exchanged between the page and the shell. A command name is mapped to a route, a
 * posted message is parsed into a call or an error text, and results go back as JSON envelopes or
 * as event scripts run in the page. The functions under test are called directly with literal
 * input and keep no state between the tests, so many expectations are exact strings.
 */
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

namespace tovrel::shell {
namespace {

using nlohmann::json;

// Names are matched whole and by case. "Plugin:" with a capital is not the plugin prefix, so it
// goes to the program, while a trailing space after a granted name makes it a different plugin
// call, which is refused. A grant covers one command, not its plugin: opener may open_url but not
// open_path.
TEST(BridgeProtocol, RoutesGrantedShellCallsAndRefusesOtherPluginCalls) {
  struct Case {
    const char* command;
    Route route;
  };
  const Case cases[] = {
      {"get_startup", Route::Program},
      {"get_statup", Route::Program},  // unknown program commands are the handler's to refuse
      {"Plugin:window|close", Route::Program},
      {"plugin:window|minimize", Route::WindowMinimize},
      {"plugin:window|toggle_maximize", Route::WindowToggleMaximize},
      {"plugin:window|close", Route::WindowClose},
      {"plugin:window|start_dragging", Route::WindowStartDragging},
      {"plugin:window|set_fullscreen", Route::WindowSetFullscreen},
      {"plugin:window|is_fullscreen", Route::WindowIsFullscreen},
      {"plugin:window|is_maximized", Route::WindowIsMaximized},
      {"plugin:window|set_title", Route::WindowSetTitle},
      {"plugin:dialog|open", Route::DialogOpen},
      {"plugin:opener|open_url", Route::OpenerOpenUrl},
      {"plugin:window|set_position", Route::NotAllowed},
      {"plugin:window|set_decorations", Route::NotAllowed},
      {"plugin:dialog|save", Route::NotAllowed},
      {"plugin:opener|open_path", Route::NotAllowed},
      {"plugin:fs|read_file", Route::NotAllowed},
      {"plugin:window|minimize ", Route::NotAllowed},
      {"plugin:", Route::NotAllowed},
  };
  for (const auto& c : cases) EXPECT_EQ(route_for(c.command), c.route) << c.command;
}

// Missing args and null both turn into an empty object, so the code behind a call meets one shape
// only.
TEST(BridgeProtocol, ReadsCallsWithTheirArgumentsAsAnObject) {
  struct Case {
    const char* message;
    json args;
  };
  const Case cases[] = {
      {R"({"cmd":"get_startup"})", json::object()},
      {R"({"cmd":"get_startup","args":null})", json::object()},
      {R"({"cmd":"scan_folder","args":{"dir":"/照片"}})", json{{"dir", "/照片"}}},
  };
  for (const auto& c : cases) {
    const ParsedCall parsed = parse_call(c.message);
    // This has to be an ASSERT: the next line reads through parsed.call, which is empty when the
    // message was refused.
    ASSERT_TRUE(parsed.call) << c.message << ": " << parsed.error;
    EXPECT_EQ(parsed.call->args, c.args) << c.message;
  }
  EXPECT_EQ(parse_call(R"({"cmd":"scan_folder","args":{}})").call->command, "scan_folder");
}

TEST(BridgeProtocol, RefusesMalformedCallsWithAText) {
  struct Case {
    const char* message;
    // A part the error must contain; the wording around it is free to change.
    const char* mentions;
  };
  const Case cases[] = {
      {R"({"cmd":"scan_folder","args":5})", "scan_folder"},
      {R"({"cmd":"scan_folder","args":"/x"})", "object"},
      {R"({"cmd":"scan_folder","args":[1]})", "args"},
      {R"({"args":{}})", "command"},
      {R"({"cmd":7})", "command"},
      {R"({"cmd":""})", "command"},
      {R"([1,2])", "invalid call"},
      {R"({"cmd":"x")", "invalid call"},
      {"", "invalid call"},
      // A member given twice, at any depth, would leave the command to act on one of two values.
      {R"({"cmd":"delete_to_trash","args":{"paths":["/a.jpg"],"paths":["/b.jpg"]}})",
       "invalid args `args` for command `delete_to_trash`: duplicate field `paths`"},
      {R"({"cmd":"flags_set","args":{"entries":[{"path":"/a.jpg","path":"/b.jpg"}]}})", "duplicate field `path`"},
      {R"({"cmd":"flags_set","cmd":"scan_folder","args":{}})", "duplicate field `cmd`"},
  };
  for (const auto& c : cases) {
    const ParsedCall parsed = parse_call(c.message);
    EXPECT_FALSE(parsed.call) << c.message;
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << c.message << ": " << parsed.error;
  }
}

// A page could post a message nested 100,000 deep, which once crashed the program: it is refused
// with the invalid-argument text of its command, and the limit itself is still accepted.
TEST(BridgeProtocol, RefusesCallsNestedPastTheLimit) {
  // Two levels are taken by the objects, so depth 4 writes "[[" and "]]". The depth must be at
  // least 2, or the unsigned subtraction wraps. cmd is placed after args on purpose: the error
  // must name the command even though it comes after the part that is too deep.
  const auto call_with_depth = [](std::size_t depth) {
    // The call object is level 1 and args level 2, so depth counts the whole message.
    return R"({"args":{"entries":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + R"(},"cmd":"flags_set"})";
  };
  EXPECT_TRUE(parse_call(call_with_depth(MAX_CALL_DEPTH)).call);
  for (const std::size_t depth : {std::size_t{MAX_CALL_DEPTH} + 1, std::size_t{100'000}}) {
    const ParsedCall parsed = parse_call(call_with_depth(depth));
    EXPECT_FALSE(parsed.call) << depth;
    EXPECT_EQ(parsed.error, "invalid args `args` for command `flags_set`: nested deeper than 128 levels");
  }
}

TEST(BridgeProtocol, Base64MatchesTheStandardsTestVectors) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : vectors) EXPECT_EQ(base64_encode(Bytes(text.begin(), text.end())), encoded);
  // The vectors above are plain ASCII and never produce the last two characters of the alphabet.
  // Here FF FE 00 gives "//4A" and FB EF gives "++8=".
  EXPECT_EQ(base64_encode(Bytes{0xFF, 0xFE, 0x00, 0xFB, 0xEF}), "//4A++8=");
}

// The type of the value picks the key: ok for JSON, bytes for binary data as base64, err for a
// rejection. Null and empty bytes still get their key, so an empty result cannot be taken for a
// failure.
TEST(BridgeProtocol, AnswersTravelInOneEnvelopeEach) {
  EXPECT_EQ(encode_answer(json{{"version", "1.2.0"}}), R"({"ok":{"version":"1.2.0"}})");
  EXPECT_EQ(encode_answer(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_answer(Bytes{0xFF, 0xD8, 0xFF}), R"({"bytes":"/9j/"})");
  EXPECT_EQ(encode_answer(Bytes{}), R"({"bytes":""})");
  EXPECT_EQ(encode_answer(Rejection{"扫描失败: \"x\""}), R"({"err":"扫描失败: \"x\""})");
}

TEST(BridgeProtocol, TextThatIsNotUtf8IsCarriedWithReplacementCharacters) {
  // A file name read from disk may be any bytes; the answer must still be valid JSON text.
  const std::string name =
      "/照片/a\xFF"
      "b.jpg";
  // The one bad byte FF becomes the three bytes EF BF BD, which is U+FFFD. The literals are split
  // before "b" because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(encode_answer(json{{"path", name}}),
            "{\"ok\":{\"path\":\"/照片/a\xEF\xBF\xBD"
            "b.jpg\"}}");
  // C3 opens a two-byte character that never comes; the closing quote after it must survive.
  EXPECT_EQ(encode_answer(Rejection{"bad \xC3"}), "{\"err\":\"bad \xEF\xBF\xBD\"}");
}

TEST(BridgeProtocol, EventScriptsAreAsciiAndCarryThePayloadAsJsonText) {
  const std::string script =
      event_script("open-folder", json{{"folder", "/照片\u2028\"x\"</script>"}, {"files", json::array()}});
  // Without the cast, a signed char would turn bytes from 0x80 up into negative numbers, which
  // pass the comparison.
  for (const char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << script;
  // The payload is escaped twice, as JSON and then as a string literal, so a quote inside it ends
  // up as \\\". The keys come out sorted, files before folder, because nlohmann's json keeps them
  // in order. The && skips the call when the page has no such object.
  EXPECT_EQ(script, R"(window.__TOVREL__&&window.__TOVREL__.__dispatch("open-folder",)"
                    R"("{\"files\":[],\"folder\":\"/\u7167\u7247\u2028\\\"x\\\"</script>\"}");)");
  EXPECT_EQ(event_script("drag-over", true), R"(window.__TOVREL__&&window.__TOVREL__.__dispatch("drag-over","true");)");
}

TEST(BridgeProtocol, InvalidArgumentTextsNameKeyCommandAndFault) {
  const std::string text = invalid_arguments_text("plugin:window|set_title", "value", "expected a string");
  EXPECT_NE(text.find("value"), std::string::npos);
  EXPECT_NE(text.find("plugin:window|set_title"), std::string::npos);
  EXPECT_NE(text.find("expected a string"), std::string::npos);
}

}  // namespace
}  // namespace tovrel::shell
