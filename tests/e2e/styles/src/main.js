import "./styles.css";

const root = document.getElementById("root");
root.innerHTML = `
  <div id="wrap" class="container mx-auto">
    <div id="box" class="flex items-center p-4 bg-blue-500 text-white">
      <span class="font-semibold">Styled by utilities</span>
    </div>
    <button id="action" class="btn">Go</button>
    <p id="side" class="side">Side note</p>
  </div>
`;
