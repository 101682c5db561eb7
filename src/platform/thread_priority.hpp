#pragma once
// How much of the processor a thread of ours may take from the others.

namespace kavro {

// Makes the calling thread yield to the process's other threads (and to the other programs) when
// the processor is short: for work that can fall behind without harm, like encoding a recording,
// whose frames wait in a slot of one. The server's thread then answers requests in time however
// busy the encoder is. Where the system offers no such thing, nothing changes.
void run_this_thread_in_the_background();

}  // namespace kavro
