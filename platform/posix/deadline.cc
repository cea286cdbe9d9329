#include "platform/deadline.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The timer is SIGALRM, aimed at the calling thread only. Its handler stays
// installed after the first step and ignores the signal outside a step.

namespace lumisto::platform {

namespace {

// Where the timer's signal sends the thread back to; set only while a step
// runs on that thread.
thread_local constinit sigjmp_buf* t_deadlineJump = nullptr;

void OnDeadline(int /*signal*/) {
  sigjmp_buf* jump = t_deadlineJump;
  if (jump == nullptr) return;
  t_deadlineJump = nullptr;
  siglongjmp(*jump, 1);
}

// The timer calls go straight to the system: the C library's wrappers are
// not promised to be usable inside a signal handler.
bool StartThreadTimer(uint32_t ms, int* timer) {
  struct sigevent event {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, timer) != 0) return false;
  struct itimerspec when {};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000 * 1000;
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  if (syscall(SYS_timer_settime, *timer, 0, &when, nullptr) != 0) {
    syscall(SYS_timer_delete, *timer);
    return false;
  }
  return true;
}

}  // namespace

bool CallWithDeadline(void (*step)(void*), void* arg, uint32_t ms) {
  struct sigaction action {};
  action.sa_handler = &OnDeadline;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGALRM, &action, nullptr) != 0) return false;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t mask;
  pthread_sigmask(SIG_UNBLOCK, &alarm, &mask);

  // volatile: read again after a jump back here.
  volatile int timerId = -1;
  volatile bool completed = false;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) == 0) {
    t_deadlineJump = &jump;
    int timer = -1;
    if (StartThreadTimer(ms, &timer)) {
      timerId = timer;
      step(arg);
      completed = true;
    }
  }
  t_deadlineJump = nullptr;
  if (timerId >= 0) syscall(SYS_timer_delete, timerId);
  // The handler stays in place: a timer signal still on its way finds no
  // step to leave and is ignored, where the default action would end the
  // process.
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return completed;
}

}  // namespace lumisto::platform
