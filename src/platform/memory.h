// How the process's heap treats large blocks.
#pragma once

// From now on, blocks of 1 MiB and more come straight from the system and
// go straight back when freed. By default the C library raises that limit
// after the first large block is freed, and each thread's arena then keeps
// the large blocks it freed: ten send workers that each once posted a
// 13 MiB payload would hold well over 100 MiB for ever.
void returnLargeBlocksToTheSystem();
