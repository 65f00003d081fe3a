/*
 * Passes a key's OK request to the connection manager under the context given at construction;
 * with a null manager, ShowOk does nothing.
 */
#include "StreamDeckSDK/ESDAction.h"

#include "StreamDeckSDK/ESDConnectionManager.h"

namespace zq {

ESDAction::ESDAction(ESDConnectionManager* connectionManager, const std::string& action, const std::string& context)
    : action(action), context(context), ConnectionManager(connectionManager) {}

void ESDAction::ShowOk() {
  if (ConnectionManager != nullptr) ConnectionManager->ShowOk(context);
}

}  // namespace zq
