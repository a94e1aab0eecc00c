// A JACK client that hosts nothing: two audio outputs written with silence and a MIDI input whose
// events it counts, every cycle. Started by compare_host like jalv (`-x -n <name> <uri>`, the URI
// ignored), connected the same way and fed the same MIDI, it shows what any client costs on this
// server and machine before an instrument or a window adds anything. Ends at the end of its input,
// or on SIGTERM/SIGINT.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

jack_port_t* outputs[2] = {};
jack_port_t* input = nullptr;
volatile std::sig_atomic_t ending = 0;

int process(jack_nframes_t frames, void*) {
    for (jack_port_t* port : outputs)
        std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
    void* midi = jack_port_get_buffer(input, frames);
    const uint32_t count = jack_midi_get_event_count(midi);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        jack_midi_event_get(&event, midi, i);
    }
    return 0;
}

void end(int) {
    ending = 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string name = "tn-bench-bare";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-n") == 0)
            name = argv[i + 1];
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    jack_client_t* client = jack_client_open(name.c_str(), options, &status);
    if (!client) {
        std::fprintf(stderr, "bare client: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    outputs[0] = jack_port_register(client, "out_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs[1] = jack_port_register(client, "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    input = jack_port_register(client, "events_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!outputs[0] || !outputs[1] || !input || jack_set_process_callback(client, process, nullptr) != 0 ||
        jack_activate(client) != 0) {
        std::fprintf(stderr, "bare client: cannot register its ports\n");
        jack_client_close(client);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = end; // no SA_RESTART: the read below returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    char buffer[64];
    while (!ending && read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    jack_client_close(client);
    return 0;
}
