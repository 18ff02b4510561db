// quillmoor-setup: the online installer of Quillmoor. It reads no command
// line; its file name, its embedded resources and the debug settings file
// are its only parameters.

#include "app/startup.h"

int main(int, char**) {
  StartupHooks hooks;
  return RunInstaller(hooks);
}
