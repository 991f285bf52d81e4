// jrx_test_helper: the project's stand-in for the application manager's
// privileged helper process. It speaks the helper's side of the pipe
// handshake (SYNC, AUTH, AUTH_RESP, REINIT) on the pipe pair named by
// --pipename=NAME (it reads "/tmp/NAME_OUT" and writes "/tmp/NAME_IN"), and
// checks the AUTH token with the same settings keys as the installer.
//
// A scenario file scripts it: --scenario=PATH, else the file beside the
// program named after it with ".scenario" appended. Lines "key = value":
//   settings   = path of the platform.ini whose token constants to use
//   journal    = file to which it appends what happened (never the token)
//   open_pipe  = no: never open the pipes
//   sync       = send (default) | none | wrong | close (close the pipes
//                instead of sending)
//   sync_delay_ms = wait before SYNC
//   auth_resp  = check (default: eStatus from the token check, signStatus
//                "true") | estatus_false | signstatus_false | none |
//                garbage | yes (eStatus "yes")
//   auth_resp_delay_ms = wait before AUTH_RESP
//   reinit_wait_ms = how long to wait for REINIT (default 10000)
// Exit status: 0 when the scenario ran, 2 for bad arguments, 3 when the
// pipes could not be opened.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bridge/HelperAuthToken.h"
#include "platform/Settings.h"
#include "util/Clock.h"
#include "util/CommunicationBridge.h"
#include "util/XMLParser.h"

namespace {

std::map<std::string, std::string> scenario;
std::string journalPath;

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void readScenario(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        scenario[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
}

std::string value(const std::string& key, const std::string& fallback) {
    auto it = scenario.find(key);
    return it == scenario.end() ? fallback : it->second;
}

int number(const std::string& key, int fallback) {
    const std::string text = value(key, "");
    return text.empty() ? fallback : std::atoi(text.c_str());
}

void journal(const std::string& line) {
    if (journalPath.empty()) return;
    std::ofstream out(journalPath, std::ios::app);
    out << line << "\n";
}

void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int send(CommBridgeImpl& bridge, const std::string& text) {
    CommunicationBridge::CBPacket packet;
    packet.type = CommunicationBridge::kCBTypeMessage;
    packet.dataLength = static_cast<int32_t>(text.size() + 1);
    packet.data = text;
    return CommunicationBridge::WritePacket(&bridge, packet);
}

std::string message(const std::vector<std::pair<std::string, std::string>>& fields) {
    XMLParser parser;
    TVNode root = nullptr;
    std::string out;
    if (!parser.initWithXMLString("<msg/>") || !parser.getRootNode(&root)) return out;
    for (const auto& field : fields) parser.addChildToNode(field.first, field.second, root);
    parser.getXMLString(out);
    return out;
}

// Waits for a message packet; false after ms without one or on an error.
bool receive(CommBridgeImpl& bridge, int ms, std::string& text) {
    for (int waited = 0; waited <= ms; waited += 10) {
        CommunicationBridge::CBPacket packet;
        const int result = CommunicationBridge::ReadPacket(&bridge, packet);
        if (result == 0) {
            if (packet.type != CommunicationBridge::kCBTypeMessage) return false;
            text = packet.data;
            return true;
        }
        if (result < 0) return false;
        sleepMs(10);
    }
    return false;
}

// The token is accepted for the current minute and the one before, so an
// AUTH sent just before a change of minute still passes.
bool tokenValid(const std::string& token) {
    const int64_t now = Clock::real().wallTimeMs();
    for (int64_t at : {now, now - 60000}) {
        std::string expected;
        if (HelperAuthToken::tokenAt(at, expected) && expected == token) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pipeName, scenarioPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pipename=", 0) == 0)
            pipeName = arg.substr(11);
        else if (arg.rfind("--scenario=", 0) == 0)
            scenarioPath = arg.substr(11);
    }
    if (pipeName.empty()) {
        std::fprintf(stderr, "usage: jrx_test_helper --pipename=NAME [--scenario=PATH]\n");
        return 2;
    }
    if (scenarioPath.empty()) {
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length > 0) scenarioPath = std::string(self, static_cast<size_t>(length)) + ".scenario";
    }
    if (!scenarioPath.empty()) readScenario(scenarioPath);
    journalPath = value("journal", "");
    const std::string settings = value("settings", "");
    if (!settings.empty()) platform::Settings::useFile(settings);
    journal("started pipe=" + pipeName + " uid=" + std::to_string(getuid()));

    if (value("open_pipe", "yes") == "no") {
        journal("pipes not opened");
        sleepMs(number("linger_ms", 0));
        return 0;
    }
    CommBridgeImpl bridge;
    // Its peer, the elevated installer, runs as the same user as the helper.
    bridge.setPeerUser(geteuid());
    if (CommunicationBridge::initCommBridge(&bridge, 3, pipeName, true, 10000, nullptr, nullptr) != 0) {
        journal("pipes could not be opened");
        return 3;
    }
    sleepMs(number("sync_delay_ms", 0));
    const std::string sync = value("sync", "send");
    if (sync == "close") {
        journal("closed before SYNC");
        CommunicationBridge::closeBridge(&bridge);
        return 0;
    }
    if (sync == "wrong")
        send(bridge, message({{"msgId", "SYNK"}}));
    else if (sync == "send")
        send(bridge, message({{"msgId", "SYNC"}}));
    journal("sync=" + sync);

    std::string text;
    if (!receive(bridge, 20000, text)) {
        journal("no AUTH");
        CommunicationBridge::closeBridge(&bridge);
        return 0;
    }
    XMLParser auth;
    std::string id, token, pid;
    const bool parsed = auth.initWithXMLString(text) && auth.stringValueForXQuery("/msg/msgId", id) &&
                        auth.stringValueForXQuery("/msg/token", token) && auth.stringValueForXQuery("/msg/pid", pid);
    const bool valid = parsed && id == "AUTH" && tokenValid(token);
    journal(std::string("auth token=") + (valid ? "valid" : "invalid") + " length=" + std::to_string(token.size()) +
            " pid=" + pid);

    sleepMs(number("auth_resp_delay_ms", 0));
    const std::string reply = value("auth_resp", "check");
    if (reply == "garbage")
        send(bridge, "<msg><msgId>AUTH_RESP</msgId>");
    else if (reply == "estatus_false")
        send(bridge, message({{"msgId", "AUTH_RESP"}, {"eStatus", "false"}, {"signStatus", "true"}}));
    else if (reply == "signstatus_false")
        send(bridge, message({{"msgId", "AUTH_RESP"}, {"eStatus", "true"}, {"signStatus", "false"}}));
    else if (reply == "yes")
        send(bridge, message({{"msgId", "AUTH_RESP"}, {"eStatus", "yes"}, {"signStatus", "yes"}}));
    else if (reply == "check")
        send(bridge, message({{"msgId", "AUTH_RESP"}, {"eStatus", valid ? "true" : "false"}, {"signStatus", "true"}}));
    journal("auth_resp=" + reply);

    if (receive(bridge, number("reinit_wait_ms", 10000), text)) {
        XMLParser reinit;
        std::string pipe;
        if (reinit.initWithXMLString(text) && reinit.stringValueForXQuery("/msg/msgId", id) && id == "REINIT" &&
            reinit.stringValueForXQuery("/msg/pipeName", pipe))
            journal("reinit pipeName=" + pipe);
        else
            journal("unexpected message after AUTH_RESP");
    } else {
        journal("no REINIT");
    }
    CommunicationBridge::closeBridge(&bridge);
    return 0;
}
