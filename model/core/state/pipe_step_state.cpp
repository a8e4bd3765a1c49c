// The pipe-network step state's own clean-up: its output files are closed when
// the run state that holds it is destroyed (or the step closes them at the end).
#include "model/core/state/pipe_step_state.h"

#include <cstdio>

#include "model/core/file_opener.h"

void superlink_step_state::close_files() {
    for (std::FILE *&f : files) close_run_file(f);
}
