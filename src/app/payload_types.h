#pragma once
// The decoded message payload and its file reference come from the protocol's
// payload codec; the conversation model reads them through this one header.
#include "protocol/payload.h"
