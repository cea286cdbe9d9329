// A small service for the Wine harness to start and stop: it reads its port
// from the registry, answers every connection to that port on the loopback
// address with one line, and stops on the stop control.
//
// Registry, under HKEY_LOCAL_MACHINE\SOFTWARE\KORVANE\Lumisto Probe:
//   Port   REG_DWORD   the loopback TCP port to answer on
//
// Started from a console it prints "StartServiceCtrlDispatcher failed." and
// exits with status 0, as the agent does.
#include <windows.h>
#include <winsock2.h>

#include <cstdio>

namespace {

char kServiceName[] = "Lumisto Probe";

SERVICE_STATUS_HANDLE statusHandle;
HANDLE stopEvent;
SERVICE_STATUS status;

void Report(DWORD state) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status.dwWin32ExitCode = 0;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  ::SetServiceStatus(statusHandle, &status);
}

void WINAPI Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(stopEvent);
    return;
  }
  Report(status.dwCurrentState);
}

DWORD WINAPI Serve(void* listener) {
  SOCKET s = reinterpret_cast<SOCKET>(listener);
  for (;;) {
    SOCKET c = ::accept(s, nullptr, nullptr);
    if (c == INVALID_SOCKET) return 0;
    const char line[] = "lumisto probe running\n";
    ::send(c, line, sizeof line - 1, 0);
    ::closesocket(c);
  }
}

bool ReadPort(DWORD* port) {
  DWORD size = sizeof *port;
  return ::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KORVANE\\Lumisto Probe", "Port",
                        RRF_RT_REG_DWORD, nullptr, port, &size) == ERROR_SUCCESS;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  statusHandle = ::RegisterServiceCtrlHandlerA(kServiceName, Handler);
  if (statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING);
  stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WSADATA wsa;
  DWORD port = 0;
  SOCKET listener = INVALID_SOCKET;
  if (stopEvent != nullptr && ReadPort(&port) && ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0) {
    listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = ::htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 5) != 0) {
      listener = INVALID_SOCKET;
    }
  }
  HANDLE server = nullptr;
  if (listener != INVALID_SOCKET)
    server = ::CreateThread(nullptr, 0, Serve, reinterpret_cast<void*>(listener), 0, nullptr);
  if (server != nullptr) {
    ::CloseHandle(server);
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(stopEvent, INFINITE);
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  SERVICE_TABLE_ENTRYA table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherA(table)) std::puts("StartServiceCtrlDispatcher failed.");
  return 0;
}
