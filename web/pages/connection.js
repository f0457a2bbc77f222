// The line of the concert pages that says whether the player answers: in words
// at every width, as the library's pages say it.

export function showConnection(connected) {
  const line = document.getElementById("live-conn");
  line.classList.toggle("off", !connected);
  line.lastElementChild.textContent = connected ? "Connected to the player" : "The player is not reachable; retrying…";
}
