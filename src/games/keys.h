#pragma once
// The property keys of the game pipeline. Like the "verifier:" keys
// (pipeline/keys.h) a key is recognised by its address only; the comment of
// each says what the value points to.

namespace kolu::key {
extern const char STATESET[];           ///< "kolu:KOLUSTATESET": kolu::KoluStateSet*
extern const char STORESTRATEGY[];      ///< "kolu:STORESTRATEGY": kolu::Strategy*, null for none
extern const char WIN[];                ///< "kolu:KOLUWIN": Expression* held by a shared pointer
extern const char LOSE[];               ///< "kolu:KOLULOSE": Expression* held by a shared pointer
extern const char WINCOUNTER[];         ///< "kolu:KOLUWINCOUNTER": base::PointerSet*, null to withdraw
extern const char GOALCOUNTER[];        ///< "kolu:KOLUGOALCOUNTER": base::PointerSet*, null to withdraw
extern const char BUCHI[];              ///< "kolu:KOLUBUCHI": bool*
extern const char FORCE_EXPLORE_ALL[];  ///< "kolu:KOLUFORCE_EXPLORE_ALL": bool*
extern const char DEFAULTSEARCH[];      ///< "kolu:KOLUDEFAULTSEARCH": int32_t*, 1 for safety objectives
extern const char FORWARDSEARCH[];      ///< "kolu:KOLUFORWARDSEARCH": uint8_t* (search-order option)
extern const char BACKWARDSEARCH[];     ///< "kolu:KOLUBACKWARDSEARCH": uint8_t* (--backwards-order)
extern const char COOPERATE[];          ///< "kolu:KOLUCOOPERATE": bool*
extern const char BACKPROPAGATEALL[];   ///< "kolu:BACKPROPAGATEALL": bool*
extern const char POSTATESTORAGE[];     ///< "kolu:POKOLUSTATESTORAGE": partial-observability storage
extern const char POPWLIST[];           ///< "kolu:POKOLUPWLIST": observation-set passed/waiting list
extern const char POSETGRAPH[];         ///< "kolu:POKOLUSETGRAPH": observation-set graph
} // namespace kolu::key
