/* Loads a plugin with dlopen and runs corvix through it.
 * usage: plugin_host PLUGIN PACKAGE WORKDIR */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

typedef int (*run_fn)(const char*, const char*, char*, size_t);

int main(int argc, char** argv) {
  void* plugin;
  void* symbol;
  run_fn run;
  char line[512];
  int status;

  if (argc != 4) {
    fputs("usage: plugin_host PLUGIN PACKAGE WORKDIR\n", stderr);
    return 2;
  }
  plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "plugin_host: %s\n", dlerror());
    return 3;
  }
  /* The plugin shows its entry and nothing of the corvix it carries. */
  if (dlsym(plugin, "corvix_run") != NULL) {
    fputs("plugin_host: the plugin exports corvix's C interface\n", stderr);
    return 4;
  }
  symbol = dlsym(plugin, "corvix_plugin_run");
  if (symbol == NULL) {
    fprintf(stderr, "plugin_host: %s\n", dlerror());
    return 3;
  }
  /* A data pointer to a function pointer, as POSIX allows for dlsym. */
  *(void**)(&run) = symbol;
  status = run(argv[2], argv[3], line, sizeof line);
  fflush(stdout);
  printf("%s\n", line);
  dlclose(plugin);
  return status;
}
