#pragma once

#include <X11/Xlib.h>

#include <map>
#include <string>
#include <vector>

namespace quorvo::platform {

// The names of atoms, both ways. Atoms keep their names while the server runs, and the
// program's connection keeps it running: names seen once need no more round trips.
// Used on one thread (the connection's).
class X11AtomCache {
 public:
  void rememberAtom(Atom atom, const std::string& name);
  std::vector<std::string> namesOf(Display* display, const std::vector<Atom>& atoms);
  std::vector<Atom> atomsOf(Display* display, const std::vector<std::string>& names);

 private:
  std::map<Atom, std::string> atomNames;
  std::map<std::string, Atom> namedAtoms;
};

}  // namespace quorvo::platform
