// quillmoor-setup: the online installer of Quillmoor. It reads no command
// line; its file name, its embedded resources and the debug settings file
// are its only parameters.

#include "app/startup.h"
#include "skin/info_view.h"
#include "skin/wnd_shadow.h"

int main(int, char**) {
  StartupHooks hooks;
  hooks.openInfoView = [] { OpenInfoView(); };
  hooks.closeInfoView = CloseInfoView;
  hooks.addInfoViewLine = AddInfoViewLine;
  hooks.initShadowSupport = InitShadowSupportHook;
  return RunInstaller(hooks);
}
