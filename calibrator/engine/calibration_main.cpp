// Entry of varnock, called by main: runs the start-up steps in order while no
// step has failed, opens the output files named after the case and hands the
// calibration problem to the handler of the MODE.
#include "calibrator/engine/calibration_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "calibrator/engine/cmaes_entry.h"
#include "calibrator/engine/control_file.h"
#include "calibrator/engine/gml_driver.h"
#include "calibrator/engine/instruction_files.h"
#include "calibrator/engine/model_run.h"
#include "calibrator/engine/result_files.h"
#include "calibrator/engine/start_up_services.h"
#include "calibrator/engine/template_files.h"

namespace {

bool known_mode(const std::string &mode) {
    return mode == "scemua" || mode == "estimation" || mode == "regularization" ||
           mode == "regularisation" || mode == "cmaes" || mode == "cmaesrbf" || mode == "rbf";
}

// The output files handed to every handler, in the order of its arguments.
struct output_files {
    std::FILE *record = nullptr;
    std::FILE *sensitivity = nullptr;
    std::FILE *matrix = nullptr;
    std::FILE *parameter_values = nullptr;

};

// A restart keeps what the files hold: the record and sensitivity files are
// appended to, and the parameter value file keeps the best values of the
// interrupted run until the driver rewrites it (to its new length). Every file
// is written under a temporary name until the run ends with success.
calib_status open_output_files(int argc, char *argv[], const file_names &names, output_files &out) {
    const bool restart = argc >= 3 && std::strcmp(argv[2], "/r") == 0;
    out.record = result_file_open(names.record_name, restart, true);
    if (out.record != nullptr) out.sensitivity = result_file_open(names.sensitivity_name, restart, true);
    if (out.sensitivity != nullptr) out.matrix = result_file_open(names.matrix_name, restart, false);
    if (out.matrix != nullptr) out.parameter_values = result_file_open(names.parameter_value_name, restart, false);
    if (out.parameter_values == nullptr) {
        pause_for_reading();
        return 1;
    }
    return 0;
}

bool gml_mode_name(const std::string &mode) {
    return mode == "estimation" || mode == "regularization" || mode == "regularisation";
}

calib_status run_cmaes_passes(int argc, char *argv[], control_data &cd, const file_names &names,
                              output_files &out, template_file_table &templates,
                              instruction_file_table &instructions) {
    std::FILE *test = result_file_open("test.prn", false, false);
    if (test == nullptr) return 1;
    // One pass; the average line covers every pass made.
    const int passes = 1;
    double sum_of_best = 0.0;
    int valued = 0;
    calib_status status = 0;
    for (int pass = 1; pass <= passes; ++pass) {
        double best = 0.0;
        status = run_cmaes(argc, argv, cd, names, out.record, out.sensitivity, out.matrix,
                           out.parameter_values, templates, instructions, best);
        // Only a value a model run returned is reported.
        if (std::isfinite(best)) {
            std::fprintf(test, "The best function value for iteration %d is %g\n", pass, best);
            sum_of_best += best;
            ++valued;
        } else {
            std::fprintf(test, "No model run of iteration %d returned a function value.\n", pass);
        }
    }
    if (valued > 0) {
        std::fprintf(test, "\nThe average of all the best function values is %g", sum_of_best / valued);
    }
    return status;
}

calib_status dispatch(int argc, char *argv[], control_data &cd, const file_names &names,
                      output_files &out, template_file_table &templates,
                      instruction_file_table &instructions) {
    const std::string &mode = cd.mode;
    if (mode == "scemua") {
        return run_scemua(argc, argv, cd, names, out.record, out.sensitivity, out.matrix,
                          out.parameter_values, templates, instructions);
    }
    if (mode == "estimation") {
        return optimise_estimation(argc, argv, cd, names, out.record, out.sensitivity, out.matrix,
                                   out.parameter_values, templates, instructions);
    }
    if (mode == "regularization" || mode == "regularisation") {
        // Prior information is checked before the output files are opened.
        return optimise_regularisation(argc, argv, cd, names, out.record, out.sensitivity,
                                       out.matrix, out.parameter_values, templates, instructions);
    }
    if (mode == "cmaes" || mode == "cmaesrbf") {
        return run_cmaes_passes(argc, argv, cd, names, out, templates, instructions);
    }
    return 1;  // refused at start-up already
}

// The working folder's run lock: varnock writes the model's input files, runs the
// model and reads its outputs in the folder it is started in, so two runs there
// would run each other's model. The first run holds a lock on the marker file
// ".varnock-run.lock" for its whole life (the system drops it however the
// process ends); a second run is refused before it reads or writes anything.
constexpr const char *folder_lock_name = ".varnock-run.lock";

struct folder_lock {
    int fd = -1;
};

// Whether the marker name still leads to the open marker (a run that ends
// removes its marker).
bool marker_is_current(int fd) {
    struct stat named {}, open_one {};
    return ::stat(folder_lock_name, &named) == 0 && ::fstat(fd, &open_one) == 0 &&
           named.st_dev == open_one.st_dev && named.st_ino == open_one.st_ino;
}

calib_status take_folder_lock(folder_lock &lock) {
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int fd = ::open(folder_lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return 0;  // a folder that takes no file: its failures are reported later
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) == 0) {
            if (marker_is_current(fd)) {
                lock.fd = fd;
                return 0;
            }
            ::close(fd);
            continue;
        }
        if (errno != EAGAIN && errno != EACCES) {  // no locks on this file system
            ::close(fd);
            return 0;
        }
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        ::close(fd);
        if (!known) continue;  // the other run ended meanwhile
        std::printf("\nError: another varnock run (process %ld) is working in this folder: it "
                    "holds %s\nand writes the model input files and reads the model output files "
                    "here. Two runs in one folder would run each other's model; this run stops.\n",
                    static_cast<long>(holder.l_pid), folder_lock_name);
        pause_for_reading();
        return 1;
    }
    std::printf("\nError: unable to take the run lock %s in this folder; this run stops.\n",
                folder_lock_name);
    pause_for_reading();
    return 1;
}

void release_folder_lock(folder_lock &lock) {
    if (lock.fd < 0) return;
    ::unlink(folder_lock_name);
    ::close(lock.fd);
    lock.fd = -1;
}

}  // namespace

calib_status FilesNamesForWrite(char *argv[], file_names &names) {
    const std::string argument = argv[1] != nullptr ? argv[1] : "";
    const std::size_t slash = argument.find_last_of('/');
    const std::string last = slash == std::string::npos ? argument : argument.substr(slash + 1);
    const std::string case_name = last.substr(0, last.find('.'));
    if (case_name.empty()) {
        std::printf("\nThe control file name \"%s\" gives no case name for the output files.\n",
                    argument.c_str());
        pause_for_reading();
        return 1;
    }
    names.case_name = case_name;
    names.record_name = case_name + ".rec";
    names.sensitivity_name = case_name + ".sen";
    names.matrix_name = case_name + ".mtt";
    names.parameter_value_name = case_name + ".par";
    names.restart_name = case_name + ".rst";
    return 0;
}

calib_status run_scemua(int /*argc*/, char * /*argv*/[], control_data & /*cd*/,
                        file_names /*names*/, std::FILE * /*record*/, std::FILE * /*sensitivity*/,
                        std::FILE * /*matrix*/, std::FILE * /*parameter_values*/,
                        template_file_table & /*templates*/,
                        instruction_file_table & /*instructions*/) {
    return 0;
}

calib_status calibration_main(int argc, char *argv[]) {
    if (argc < 2) {
        std::printf("\n");
        std::printf("No command line arguments.\n");
        std::printf("At the command prompt, please also enter the name\n");
        std::printf("of the input control file following the Program name.\n");
        return 1;
    }
    folder_lock lock;
    if (take_folder_lock(lock) != 0) return 1;
    control_data cd;
    template_file_table templates;
    instruction_file_table instructions;
    file_names names;
    output_files out;

    calib_status status = read_control_file(cd, argc, argv);
    if (status == 0) status = open_template_files(cd, templates);
    if (status == 0) status = scan_template_files(cd, templates);
    if (status == 0) status = open_instruction_files(cd, instructions);
    if (status == 0) status = check_instruction_files(cd, instructions);
    if (status == 0) std::remove(stop_file_name);
    if (status == 0 && cd.mode == "prediction") {
        std::printf("\n");
        std::printf("Currently, the Varnock does not support prediction capabilities.\n");
        std::printf("Please change the MODE parameter in the control\n");
        std::printf("file to 'estimation' or 'regularization' and recommence execution of the Varnock.\n");
        std::printf("\n");
        status = 1;
    }
    if (status == 0 && !known_mode(cd.mode)) {
        std::printf("\nUnknown MODE \"%s\" in the control file.\n", cd.mode.c_str());
        std::printf("Use estimation, regularization (or regularisation), cmaes, cmaesrbf, rbf or scemua.\n\n");
        status = 1;
    }
    if (status == 0 && cd.mode == "rbf") {
        // The surrogate's self-test fits a built-in test function to centres
        // drawn from a seed typed at a prompt: it runs no model and leaves no
        // result, so a calibration asked for under this MODE would end as a
        // success that did nothing.
        std::printf("\nMODE \"rbf\" is the self-test of the surrogate, not a calibration: it runs no model "
                    "and writes no parameter values.\n");
        std::printf("Use \"cmaesrbf\" to calibrate with the surrogate, or \"cmaes\", \"estimation\" or "
                    "\"regularization\".\n\n");
        status = 1;
    }
    if (status == 0) status = count_parameter_kinds(cd);
    if (status == 0) status = set_tie_ratios(cd);
    if (status == 0) status = check_parameters_written(cd);
    if (status == 0) status = FilesNamesForWrite(argv, names);
    if (status == 0 && gml_mode_name(cd.mode)) status = check_gml_start(argc, argv, cd, names);
    result_files_guard_exits();
    if (status == 0) status = open_output_files(argc, argv, names, out);
    if (status == 0) status = dispatch(argc, argv, cd, names, out, templates, instructions);

    close_template_files(cd, templates);
    close_instruction_files(cd, instructions);
    if (result_files_finish(status == 0) != 0) status = 1;
    // A calibration that ended with success has no use for its restart file,
    // which goes only now that the result files have their names: a kill
    // before this resumes from the restart point before the final run. After
    // a failure (the final run's included) it stays for "/r".
    if (status == 0 && gml_mode_name(cd.mode) && cd.restart_switch == "restart" && cd.max_iterations >= 1) {
        std::remove(names.restart_name.c_str());
    }
    result_files_restore_exits();
    release_folder_lock(lock);
    std::fflush(stdout);
    return status;
}
