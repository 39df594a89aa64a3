#pragma once
// The key take's record is the player's; its take player is not.
#include "korvane/keytake/key_take.hpp"
#include "korvane/keytake/take_player.hpp"
#include "korvane/player/spawn.hpp"
