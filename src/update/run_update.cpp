// MINIMAL RUN BODY, standing in until the update engine lands: it only reports that updating
// is not available yet, so the window shows a real Failed state instead of hanging in Checking.
#include "update/update_worker.h"

namespace ombrel {

Status run_update(const UpdateRequest& /*request*/) {
  return Error{"Cannot reach the update server: the update engine is not built yet"};
}

}  // namespace ombrel
