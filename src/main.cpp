// velto's entry point: parse the command line, answer version and help,
// validate, and hand the record to exactly one mode.
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "netcli/chat/client.h"
#include "netcli/chat/host.h"
#include "netcli/discovery/info.h"
#include "utils/check.h"
#include "utils/log.h"
#include "utils/options.h"
#include "utils/process_end.h"
#include "utils/transcript.h"

namespace {

constexpr const char* version = "velto v1.3.1";

constexpr const char* help =
    "\n"
    "velto usage:\n"
    "\tvelto [mode] [flags]\n"
    "\n"
    "Modes:\n"
    "\t[No input]\tUses mode to connect and chat\n"
    "\tinfo\t\tShows network related info\n"
    "\n"
    "\n"
    "Flags:\n"
    "\t    --help\t\t\t\thelp message\n"
    "\t-l, --listen\t\t\t\tlisten\n"
    "\t-p, --port \t\t[port]\t\tuse port [port]\n"
    "\t-h, --host \t\t[host]\t\tConnect to [host]-(Ip)\n"
    "\t-v, --verbose\t\t[level]\t\tShow some more info levels: 1-3\n"
    "\t-u, --username \t\t[username]\t[username] is didsplayed for other users\n"
    "\t-t, --time\t\t\t\tenable timestamps\n"
    "\t-s, --slowmode\t\t[seconds]\tEnable slowmode\n"
    "\t-e, --encrypt\t\t[password]\tuse AES instead of RSA\n"
    "\t-d, --no-encryption\t\t\tDo not use encryption (Not recommended)\n"
    "\t"
    // Options added since: each line begins with the tab that ends the text
    // above, and the text still ends with a tab.
    "    --fingerprint\t\t\tshow the key fingerprint of each handshake\n"
    "\t    --allow\t\t[list]\t\tserve only peers from [list] (addresses, CIDR ranges)\n"
    "\t    --debug\t\t\t\tshow every info level (as -v 3)\n"
    "\t-k, --keep-open\t\t\t\tlisten again when a peer leaves (host)\n"
    "\t    --log \t\t[file]\t\tappend a transcript of the chat to [file]\n"
    "\t";

// Every way through ends the process.
[[noreturn]] void run(int argc, char** argv) {
  using namespace velto;
  // A write to a gone peer or a closed terminal pipe fails; it never ends velto.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread starts, so that every one keeps them blocked.
  // Without the signal thread velto still runs; the error is only told.
  if (utils::Error err = utils::EndOnSignals()) utils::Err(err, false);
  // From here on, no task waits on the screen: one writer does.
  utils::StartScreenWriter();
  utils::SetPrefix(utils::Prefix::kNone);
  std::vector<std::string> args(argv, argv + argc);
  utils::Input input = utils::Format(args);
  utils::HideSecretArgument(argc, argv);

  if (input.Action == "version") {
    utils::Println({version});
    utils::Exit(utils::ExitStatus::kOk);
  }
  utils::Err(utils::CheckInput(input), true);
  if (args.size() < 3 && input.Action != "help" && input.Action != "info") {
    utils::Println({"Enter --help for help"});
    utils::Exit(utils::ExitStatus::kOk);
  }
  if (input.Action == "help") {
    utils::PrintForm({help});
    utils::Exit(utils::ExitStatus::kOk);
  }
  // Before anything listens or dials: a chat the user asked to keep a
  // record of must not begin without one.
  if (input.Log) utils::Err(utils::OpenTranscript(*input.Log), true);
  if (input.Action == "listen" || input.Action == "connect") utils::StartTypingLine();
  if (input.Action == "listen") {
    netcli::HostSetup(input);
  } else if (input.Action == "connect") {
    netcli::ClientSetup(input);
  } else if (input.Action == "info") {
    netcli::InfoFigures figures = netcli::Info();
    utils::Printf("Private IP: \t\t%v\nSubnetmask: \t\t%v\nNumber of hosts: \t%v",
                  {figures.address, figures.mask, figures.hosts});
  }
  utils::Exit(utils::ExitStatus::kOk);
}

}  // namespace

// The main thread's boundary, as StartTask's is every task's: a failed
// allocation ends velto with its own report, never by an abort.
int main(int argc, char** argv) {
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    velto::utils::ExitOutOfMemory();
  }
}
