#pragma once
// Installed instances as the client install leaves them, written without the network.
#include <string>

#include "install/instance.h"

namespace kav::test {

// The record of an installed `mc`: the jar names and the Fabric API version carry that version.
install::Installed installed_record(const std::string& mc);

// Writes the record and both jars into the instance folder `folder` (by default the record's version).
void install_instance(const install::Installed& record, const std::string& folder = "");

}  // namespace kav::test
