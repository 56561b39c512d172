/*
 * Enters the shell; app_main never returns, so no exit code follows.
 */
#include "main/app_main.hpp"

int main() {
  nuvex::shell::app_main();
}
