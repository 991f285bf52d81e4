// The project's stand-in for the desktop application (and, under its own
// name, the application manager's host).
//
// Every start is recorded: one line "launch uid=<uid>", one line per
// argument, then "end", appended to "launches.log" in the folder that holds
// the executable. With "--script=FILE" it then plays the desktop
// application's side of the update-mode channel on the pipe pair
// "--pipe=NAME", following the script and writing what it receives to
// "--transcript=FILE" (one line per event).
//
// Script lines ('#' starts a comment; "-" stands for an empty field):
//   open                         open the pipe pair (waits up to 20 s)
//   expect NAME [MS]             wait for the next message called NAME,
//                                recording the others; exit 3 after MS
//                                (default 20000)
//   sleep MS                     wait
//   start PATH USER PASSWORD     START_SLD_UPDATE
//   action TYPE [USER PASSWORD]  USER_ACTION (RETRY, CANCEL, ...)
//   reinit NAME                  REINIT, then reopen on the new pair
//   send TEXT                    any packet text
//   terminate                    the text "Terminate channel"
//   close                        close the pipes (the application goes away)
//   drain MS                     record messages until the channel closes or
//                                MS pass
//   exit CODE                    end with CODE
// Transcript lines: "recv NAME field=value ...", "text TEXT" for packets that
// are no message document, "closed" when the other side went away.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/CommBridgeImpl.h"
#include "util/CommunicationBridge.h"
#include "util/XMLParser.h"

namespace {

std::string option(int argc, char** argv, const std::string& key) {
    const std::string prefix = "--" + key + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
    }
    return std::string();
}

void recordLaunch(int argc, char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    std::string folder(self);
    folder = folder.substr(0, folder.rfind('/'));
    std::ofstream log(folder + "/launches.log", std::ios::app);
    log << "launch uid=" << getuid() << "\n";
    for (int i = 1; i < argc; ++i) log << argv[i] << "\n";
    log << "end\n";
}

std::string field(const std::string& value) {
    return value == "-" ? std::string() : value;
}

std::string message(const std::vector<std::pair<std::string, std::string>>& fields) {
    XMLParser parser;
    TVNode root = nullptr;
    parser.initWithXMLString("<message/>");
    parser.getRootNode(&root);
    for (const auto& f : fields) parser.addChildToNode(f.first, f.second, root);
    std::string xml;
    parser.getXMLString(xml);
    return xml;
}

class Player {
public:
    Player(const std::string& pipe, const std::string& transcript)
        : pipe_(pipe), out_(transcript, std::ios::app), bridge_(new CommBridgeImpl()) {}

    int run(std::istream& script) {
        std::string line;
        while (std::getline(script, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command.empty() || command[0] == '#') continue;
            std::vector<std::string> args;
            for (std::string w; words >> w;) args.push_back(w);
            const int rc = step(command, args, line);
            if (rc >= 0) return rc;
        }
        return 0;
    }

private:
    void log(const std::string& text) {
        out_ << text << "\n";
        out_.flush();
    }

    bool send(const std::string& text) {
        CommunicationBridge::CBPacket p;
        p.type = CommunicationBridge::kCBTypeMessage;
        p.data = text;
        p.dataLength = static_cast<int32_t>(text.size() + 1);
        return CommunicationBridge::WritePacket(bridge_.get(), p) == 0;
    }

    // The next packet within ms: 1 message recorded (name in *name), 0 none,
    // -1 the channel closed.
    int receive(int ms, std::string* name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            CommunicationBridge::CBPacket p;
            const int rc = CommunicationBridge::ReadPacket(bridge_.get(), p);
            if (rc < 0 || (rc == 0 && p.type == CommunicationBridge::kCBTypeError)) {
                log("closed");
                return -1;
            }
            if (rc == 0) {
                XMLParser parser;
                std::string n;
                if (!parser.initWithXMLString(p.data) || !parser.stringValueForXQuery("/message/name", n)) {
                    log("text " + p.data);
                    *name = std::string();
                    return 1;
                }
                std::string line = "recv " + n;
                unsigned count = 0;
                TVNodeList list = parser.getNodeListForXQuery("/message/*", &count);
                for (unsigned i = 1; i < count; ++i)
                    for (const auto& e :
                         parser.getMapOfNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i))))
                        line += " " + e.first + "=" + e.second;
                log(line);
                *name = n;
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }

    bool open(const std::string& pipe) {
        bridge_.reset(new CommBridgeImpl());
        return CommunicationBridge::initCommBridge(bridge_.get(), 1, pipe, true, 20000, nullptr, nullptr) == 0;
    }

    // -1 to go on, else the exit code.
    int step(const std::string& command, const std::vector<std::string>& a, const std::string& line) {
        auto arg = [&](size_t i) { return i < a.size() ? field(a[i]) : std::string(); };
        if (command == "open") {
            if (!open(pipe_)) {
                log("open failed");
                return 2;
            }
        } else if (command == "expect") {
            const int ms = a.size() > 1 ? std::stoi(a[1]) : 20000;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            for (;;) {
                const int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                        .count());
                std::string name;
                const int rc = left > 0 ? receive(left, &name) : 0;
                if (rc == 1 && name == arg(0)) break;
                if (rc <= 0) {
                    log("missing " + arg(0));
                    return 3;
                }
            }
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg(0))));
        } else if (command == "start") {
            send(message({{"name", "START_SLD_UPDATE"},
                          {"applicationXmlPath", arg(0)},
                          {"proxyUserName", arg(1)},
                          {"proxyUserPassword", arg(2)}}));
        } else if (command == "action") {
            std::vector<std::pair<std::string, std::string>> fields{{"name", "USER_ACTION"}, {"action_type", arg(0)}};
            if (a.size() > 1) {
                fields.push_back({"proxyUserName", arg(1)});
                fields.push_back({"proxyUserPassword", arg(2)});
            }
            send(message(fields));
        } else if (command == "reinit") {
            send(message({{"name", "REINIT"}, {"pipeName", arg(0)}}));
            CommunicationBridge::closeBridge(bridge_.get());
            pipe_ = arg(0);
            if (!open(pipe_)) {
                log("open failed");
                return 2;
            }
        } else if (command == "send") {
            send(line.substr(line.find("send") + 5));
        } else if (command == "terminate") {
            send("Terminate channel");
        } else if (command == "close") {
            CommunicationBridge::closeBridge(bridge_.get());
        } else if (command == "drain") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(arg(0)));
            std::string name;
            while (std::chrono::steady_clock::now() < end && receive(50, &name) >= 0) {
            }
        } else if (command == "exit") {
            return std::stoi(arg(0));
        } else {
            log("unknown command " + command);
            return 4;
        }
        return -1;
    }

    std::string pipe_;
    std::ofstream out_;
    std::unique_ptr<CommBridgeImpl> bridge_;
};

}  // namespace

int main(int argc, char** argv) {
    recordLaunch(argc, argv);
    const std::string script = option(argc, argv, "script");
    if (script.empty()) return 0;
    std::ifstream in(script);
    if (!in) {
        std::cerr << "cannot read the script\n";
        return 2;
    }
    Player player(option(argc, argv, "pipe"), option(argc, argv, "transcript"));
    return player.run(in);
}
