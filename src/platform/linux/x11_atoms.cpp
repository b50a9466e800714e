#include "platform/linux/x11_atoms.h"

#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {
namespace {

// Atom names seen once are kept; an owner that makes up a new name for every copy
// must not grow the memory without end.
constexpr std::size_t kKnownAtomsCap = 4096;

}  // namespace

void X11AtomCache::rememberAtom(Atom atom, const std::string& name) {
  if (atomNames.size() >= kKnownAtomsCap) {
    atomNames.clear();
    namedAtoms.clear();
  }
  atomNames[atom] = name;
  namedAtoms[name] = atom;
}

// The names of `atoms` (empty for one the server does not know); those not seen
// before are asked for together, in one round trip.
std::vector<std::string> X11AtomCache::namesOf(Display* display, const std::vector<Atom>& atoms) {
  std::vector<std::string> names(atoms.size());
  std::vector<Atom> unknown;
  std::vector<std::size_t> unknownAt;
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    auto known = atomNames.find(atoms[k]);
    if (known != atomNames.end()) {
      names[k] = known->second;
    } else {
      unknown.push_back(atoms[k]);
      unknownAt.push_back(k);
    }
  }
  if (unknown.empty()) return names;
  std::vector<char*> asked(unknown.size(), nullptr);
  {
    // An owner may list an atom that does not exist.
    X11ErrorTrap trap(display);
    XGetAtomNames(display, unknown.data(), static_cast<int>(unknown.size()), asked.data());
  }
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    if (asked[k] == nullptr) continue;
    names[unknownAt[k]] = asked[k];
    rememberAtom(unknown[k], asked[k]);
    XFree(asked[k]);
  }
  return names;
}

// The atoms of `names`; those not seen before are made together, in one round trip.
std::vector<Atom> X11AtomCache::atomsOf(Display* display, const std::vector<std::string>& names) {
  std::vector<Atom> atoms(names.size(), None);
  std::vector<char*> unknown;
  std::vector<std::size_t> unknownAt;
  for (std::size_t k = 0; k < names.size(); ++k) {
    auto known = namedAtoms.find(names[k]);
    if (known != namedAtoms.end()) {
      atoms[k] = known->second;
    } else {
      unknown.push_back(const_cast<char*>(names[k].c_str()));
      unknownAt.push_back(k);
    }
  }
  if (unknown.empty()) return atoms;
  std::vector<Atom> made(unknown.size(), None);
  XInternAtoms(display, unknown.data(), static_cast<int>(unknown.size()), False, made.data());
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    atoms[unknownAt[k]] = made[k];
    if (made[k] != None) rememberAtom(made[k], names[unknownAt[k]]);
  }
  return atoms;
}

}  // namespace quorvo::platform
