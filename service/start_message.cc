#include "service/start_message.h"

namespace lumisto {

extern const char kStartedMessage[] = "KORVANE Lumisto started succesfully.";

}  // namespace lumisto
