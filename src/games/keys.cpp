/*
 * Defines the single array behind each property key; the header's extern declarations give these
 * const arrays external linkage, without which other files could not link to the addresses they
 * compare.
 */
#include "games/keys.h"

namespace kolu::key {
const char STATESET[] = "kolu:KOLUSTATESET";
const char STORESTRATEGY[] = "kolu:STORESTRATEGY";
const char WIN[] = "kolu:KOLUWIN";
const char LOSE[] = "kolu:KOLULOSE";
const char WINCOUNTER[] = "kolu:KOLUWINCOUNTER";
const char GOALCOUNTER[] = "kolu:KOLUGOALCOUNTER";
const char BUCHI[] = "kolu:KOLUBUCHI";
const char FORCE_EXPLORE_ALL[] = "kolu:KOLUFORCE_EXPLORE_ALL";
const char DEFAULTSEARCH[] = "kolu:KOLUDEFAULTSEARCH";
const char FORWARDSEARCH[] = "kolu:KOLUFORWARDSEARCH";
const char BACKWARDSEARCH[] = "kolu:KOLUBACKWARDSEARCH";
const char COOPERATE[] = "kolu:KOLUCOOPERATE";
// KoluFilter::setProperty propagates both winning and losing zones when this is true; false or
// null leaves only the direction its objective needs.
const char BACKPROPAGATEALL[] = "kolu:BACKPROPAGATEALL";
const char POSTATESTORAGE[] = "kolu:POKOLUSTATESTORAGE";
const char POPWLIST[] = "kolu:POKOLUPWLIST";
const char POSETGRAPH[] = "kolu:POKOLUSETGRAPH";
} // namespace kolu::key
