#include "host/run.h"

// The process entry: everything happens in `run`.
int main(int argc, char** argv) {
  return quorvo::host::run(argc, argv);
}
