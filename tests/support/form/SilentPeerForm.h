// The form's own checks, every client sent to one silent scripted peer at
// port, so that a window's run waits where its test wants it: the NTP check
// 100 ms each exchange, TFTP and DNS as long as the window's clients wait
// (1 s, 4 s). No server answers, and none could set the clock. Form: a
// window test's recording form, which runs its real checks when told to.
#pragma once

template <typename Form>
void RunAgainstSilentPeer(Form& form, int port) {
  form.RunRealChecks = true;
  form.MaySetClock = false;
  form.IdTrivialFTP1->Port = port;
  form.IdSNTP1->Port = port;
  form.IdSNTP1->ReceiveTimeout = 100;
  form.IdDNSResolver1->Port = port;
}
